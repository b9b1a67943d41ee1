// Pattern bank: one extended-memory block of kBankKB holding slot n at byte
// offset kSlotSize * n, the transfers between a slot and a pattern buffer,
// the slot copies of the pattern list operations, and the writing of single
// cells into the edit buffer.
#include "model/bank.h"

#include "platform/pc.h"
#include "xms/xms.h"

uint16_t xms_handle = 0;
uint32_t xms_offset = 0;
int16_t edit_buffer_in_bank = 0;

void SetRecord(uint8_t track, uint8_t row, uint8_t note, uint8_t velocity, uint8_t channel,
               uint8_t effect, uint8_t effect_value) {
  RECORD& cell = pattern.track[track].row[row];
  cell.note = note;
  cell.channel = channel;
  cell.velocity = velocity;
  cell.effect = effect;
  cell.effect_value = effect_value;
}

void ClearPattern() {
  for (uint8_t track = 0; track < kTracks; ++track) {
    for (uint8_t row = 0; row < kRows; ++row) {
      SetRecord(track, row, 0, 255, 255, 0, 0);
      pattern.track[track].effect[row] = {0, 0};
    }
  }
}

int32_t Multiply(int16_t a, int16_t b) { return static_cast<int32_t>(a) * static_cast<int32_t>(b); }

uint32_t SlotOffset(int16_t n) { return static_cast<uint32_t>(Multiply(n, kSlotSize)); }

int16_t LoadSlot(int16_t n, PATTERN* buffer) {
  return XMS_Move(xms_handle, SlotOffset(n), 0, FarPointer(buffer, sizeof *buffer),
                  static_cast<uint32_t>(pattern_size));
}

int16_t StoreSlot(int16_t n, const PATTERN* buffer) {
  return XMS_Move(0, FarPointer(buffer, sizeof *buffer), xms_handle, SlotOffset(n),
                  static_cast<uint32_t>(pattern_size));
}

int16_t CopySlot(int16_t from, int16_t to) {
  xms_offset = SlotOffset(to);
  return XMS_Move(xms_handle, SlotOffset(from), xms_handle, xms_offset,
                  static_cast<uint32_t>(kSlotSize));
}

void StorePattern(int16_t n) {
  xms_offset = SlotOffset(n);
  StoreSlot(n, &pattern);
}

void LoadPattern(int16_t n) {
  xms_offset = SlotOffset(n);
  LoadSlot(n, &pattern);
}

void SwitchEditPattern(int16_t n) {
  StorePattern(act_pattern);
  edit_buffer_in_bank = 1;
  act_pattern = n;
  LoadPattern(act_pattern);
  edit_buffer_in_bank = 0;
}

void ClearXMS() {
  ClearPattern();
  for (int16_t n = 0; n < kSlots; ++n) StorePattern(n);
}
