// Pattern bank: all patterns of the song in one extended-memory block of
// kBankKB, slot n at byte offset kSlotSize * n (pattern n of the song in slot
// n), the transfers between slots and pattern buffers, the copy of a slot to
// a slot, and the writing of single cells into the edit buffer. Every bank
// access of the system goes through these operations. Their transfer results
// are not tested by the callers (an XMS_Move into an allocated block does not
// fail); each returns the XMS_Move result, 1 moved, 0 failed.
#pragma once

#include <cstdint>

#include "model/song.h"

constexpr uint16_t kBankKB = 600;    // size of the bank's block, allocated by both programs
constexpr int16_t kSlotSize = 6000;  // bytes from one slot to the next
constexpr int kSlots = 100;          // slots 0 to 99, one per pattern of the song

extern uint16_t xms_handle;  // handle of the bank's block; 0 while none is allocated
extern uint32_t xms_offset;  // slot offset of the latest editor transfer (StorePattern,
                             // LoadPattern, CopySlot)

// 1 while bank slot act_pattern holds the edits and the edit buffer may
// hold something else (during playback, a pattern switch and a pattern
// insert); 0 while the edit buffer holds them.
extern int16_t edit_buffer_in_bank;

// Writes the five fields of cell (track, row) of the edit buffer; velocity
// comes before channel. No range check.
void SetRecord(uint8_t track, uint8_t row, uint8_t note, uint8_t velocity, uint8_t channel,
               uint8_t effect, uint8_t effect_value);
// Makes the edit buffer an empty pattern (cells 00 FF FF 00 00, lane 00 00).
void ClearPattern();
// a * b computed in 32 bits.
int32_t Multiply(int16_t a, int16_t b);
// The byte offset of slot n in the bank: Multiply(n, kSlotSize).
uint32_t SlotOffset(int16_t n);
// Empties the edit buffer and stores it into every slot; changes no counter.
void ClearXMS();

// Moves pattern_size bytes of slot n into `buffer` / from `buffer` into slot
// n. Leave xms_offset alone.
int16_t LoadSlot(int16_t n, PATTERN* buffer);
int16_t StoreSlot(int16_t n, const PATTERN* buffer);
// Copies the whole slot `from` (kSlotSize bytes) over slot `to`; xms_offset
// records the target.
int16_t CopySlot(int16_t from, int16_t to);

// Store the edit buffer into slot n / load slot n into the edit buffer;
// xms_offset records the slot's offset.
void StorePattern(int16_t n);
void LoadPattern(int16_t n);
// Makes pattern n the one in the edit buffer: stores the edits into slot
// act_pattern (edit_buffer_in_bank set meanwhile), sets act_pattern to n and
// loads it.
void SwitchEditPattern(int16_t n);
