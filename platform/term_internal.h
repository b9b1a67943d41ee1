// How the three parts of the terminal side (screen.cpp, conout.cpp,
// keyboard.cpp) reach each other. Not for use outside platform/.
#pragma once

#include <cstddef>
#include <cstdint>

namespace machine::terminal {

// The BIOS cursor of display page 0: position and shape (int 10h AH=01h..03h).
struct BiosCursor {
  uint8_t row = 0;
  uint8_t col = 0;
  uint8_t start = 6;  // CH: start scan line; bit 5 set hides the cursor
  uint8_t end = 7;    // CL: end scan line
  bool Hidden() const { return (start & 0x20) != 0; }
};
BiosCursor& Cursor();

// Writes `n` bytes at the BIOS cursor into the text page as DOS console
// output does (CR, LF as CR LF, BS, BEL, tab stops every 8 columns, wrap at
// column 80, scroll at row 24), keeping the attributes already in the cells.
void ConsoleWrite(const char* text, size_t n);

// Standard output written into the text page (only when it is a terminal).
void ConsoleOutOpen();
void ConsoleOutClose();
// Standard output as plain text (when it is not a terminal), and the cursor
// move that ends a plain line which is about to be rewritten.
void PlainOutOpen();
void PlainCursorMoved(uint8_t column);

// ---- keyboard side ----------------------------------------------------------
// Starts the keyboard. `curses` when ncurses owns the terminal input (stdin is
// the terminal the presenter uses); otherwise a terminal or a stream on stdin
// is read and decoded directly (`read_stdin`), or no input exists at all.
void KeyboardOpen(bool read_stdin, bool curses);
void KeyboardClose();
// Async-signal-safe part of EmergencyRestore for the keyboard.
void KeyboardEmergencyRestore();

// ---- presenter side ---------------------------------------------------------
// True while the presenter draws on a terminal with ncurses.
bool CursesActive();
// The terminal changed its size (KEY_RESIZE seen by the keyboard).
void ScreenResized();

}  // namespace machine::terminal
