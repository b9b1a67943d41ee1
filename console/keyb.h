// Keyboard input: one key at a time, ordinary and extended codes apart.
#pragma once

#include <cstdint>

// The key codes are named in platform/keycodes.h. Nothing here fails.

extern uint8_t key_last;      // the last key's character code; 0 for an extended key
extern uint8_t key_last_ext;  // the last extended key's code; 0 for an ordinary key

// Waits for one key and reads it into key_last and key_last_ext; returns
// key_last (0 for an extended key).
uint8_t GetChar();
// When set, GetChar runs it while it waits for a key, about every 20 ms
// (what must go on while a dialog waits, such as a song that plays).
extern void (*key_wait_service)();
// 1 when the last key is the ordinary key k / the extended key k, else 0.
uint8_t KeyIs(uint8_t k);
uint8_t KeyExtIs(uint8_t k);
// Folds an upper-case letter A-Z in key_last to lower case.
void CharToLower();
// 1 when key_last lies in k1..k2 (both included), else 0.
uint8_t KeyIsBetween(uint8_t k1, uint8_t k2);
