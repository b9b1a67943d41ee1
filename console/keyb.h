// Keyboard input: one key at a time, ordinary and extended codes apart.
#pragma once

#include <cstdint>

extern uint8_t key_last;
extern uint8_t key_last_ext;

uint8_t GetChar();
uint8_t KeyIs(uint8_t k);
uint8_t KeyExtIs(uint8_t k);
void CharToLower();
uint8_t KeyIsBetween(uint8_t k1, uint8_t k2);
