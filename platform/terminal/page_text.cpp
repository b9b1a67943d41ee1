// The text page as plain text, as the presenter leaves it on the terminal
// at the end: each row as UTF-8 (code page 437's glyphs) without its trailing
// blanks, and no empty rows after the last that holds text. Blanks are the
// space and the characters 0 and 0xFF.
#include <string>

#include "platform/terminal/cp437.h"
#include "platform/terminal/curses_screen.h"

namespace machine::terminal::curses {

namespace {

bool Blank(uint8_t ch) { return ch == 0 || ch == ' ' || ch == 0xFF; }

}  // namespace

std::string PageText(const uint8_t* page) {
  std::string rows[kRows];
  int last = -1;
  for (int y = 0; y < kRows; ++y) {
    int end = 0;
    for (int x = 0; x < kColumns; ++x) {
      if (!Blank(page[y * 160 + x * 2])) end = x + 1;
    }
    for (int x = 0; x < end; ++x) {
      char u[4];
      const size_t n = machine::cp437::ToUtf8(page[y * 160 + x * 2], u);
      rows[y].append(u, n);
    }
    if (end > 0) last = y;
  }
  std::string text;
  for (int y = 0; y <= last; ++y) text += rows[y] + "\n";
  return text;
}

bool HasText(const uint8_t* page) {
  for (size_t i = 0; i < kPageBytes; i += 2) {
    if (!Blank(page[i])) return true;
  }
  return false;
}

}  // namespace machine::terminal::curses
