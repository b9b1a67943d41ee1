// Keyboard input: one key at a time from the console, ordinary keys as their
// character code in key_last, extended keys (a 0 and then a second code) in
// key_last_ext, and tests against the last key read.
#include "console/keyb.h"

#include "platform/pc.h"

uint8_t key_last = 0;
uint8_t key_last_ext = 0;
void (*key_wait_service)() = nullptr;

namespace {

constexpr unsigned kServiceWait = 20000;  // us

}  // namespace

uint8_t GetChar() {
  while (key_wait_service != nullptr && !kbhit()) {
    key_wait_service();
    // The service may have ended itself.
    if (key_wait_service != nullptr) ReleaseTimeSlice(kServiceWait);
  }
  key_last = static_cast<uint8_t>(getch());
  if (key_last != 0) {
    key_last_ext = 0;
    return key_last;
  }
  key_last_ext = static_cast<uint8_t>(getch());
  return 0;
}

uint8_t KeyIs(uint8_t k) { return key_last == k ? 1 : 0; }

uint8_t KeyExtIs(uint8_t k) { return key_last_ext == k ? 1 : 0; }

void CharToLower() {
  if (key_last >= 0x41 && key_last <= 0x5A) key_last = static_cast<uint8_t>(key_last + 0x20);
}

uint8_t KeyIsBetween(uint8_t k1, uint8_t k2) { return (k1 <= key_last && key_last <= k2) ? 1 : 0; }
