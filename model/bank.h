// Pattern bank: all patterns of the song in one extended-memory block of
// 600 KB, slot n at offset 6000 * n, and the transfers between the bank and
// the edit buffer.
#pragma once

#include <cstdint>

#include "model/song.h"

constexpr uint16_t kBankKB = 600;
constexpr int16_t kSlotSize = 6000;
constexpr int kSlots = 100;

extern uint16_t xms_handle;
extern uint32_t xms_offset;

void SetRecord(uint8_t track, uint8_t row, uint8_t note, uint8_t velocity, uint8_t channel,
               uint8_t effect, uint8_t effect_value);
void ClearPattern();
int32_t Multiply(int16_t a, int16_t b);
void ClearXMS();

// Store the edit buffer into slot n / load slot n into the edit buffer
// (pattern_size bytes each; xms_offset records the slot's offset).
void StorePattern(int16_t n);
void LoadPattern(int16_t n);
