// How the parts of the presenter reach each other. Only for the presenter's
// files and the key source that ncurses reads:
//   screen_presenter.cpp  the presenter's thread: frames handed over, job
//                         control, the end and the crash path
//   curses_open.cpp       ncurses opened on the terminal and closed again
//   curses_colours.cpp    the VGA's colours as the terminal's, per cell
//   curses_draw.cpp       a frame drawn where it changed; the window's size
//   page_text.cpp         the page as plain text, left on the terminal at the end
#pragma once

#include <termios.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/terminal/term_internal.h"

struct screen;  // ncurses' SCREEN

namespace machine::terminal::curses {

constexpr int kColumns = kTextColumns;
constexpr int kRows = kTextRows;
constexpr size_t kPageBytes = kColumns * kRows * 2;
// A window of 24 rows (the default of most terminals) shows all but the
// page's bottom row; fewer rows are too few.
constexpr int kMinRows = kRows - 1;

enum class ColourMode { kMono, k8, k16, k256, kDirect };

// The page and the cursor as the program left them at one moment.
struct Frame {
  std::array<uint8_t, kPageBytes> page{};
  BiosCursor cursor;
};

// ---- the terminal ncurses drives (curses_open.cpp) ---------------------------
struct Terminal {
  std::string type;  // the terminfo type newterm was given
  ::screen* screen = nullptr;
  FILE* out = nullptr;
  FILE* in = nullptr;
  std::atomic<int> tty_fd{-1};  // read by the crash path
  bool input = false;           // ncurses reads the keys too
  bool alternate_screen = false;
  struct termios saved_tty {};
  bool tty_saved = false;
  ColourMode mode = ColourMode::kMono;
  // Escape strings for the crash path (no padding), made while opening.
  char emergency[256] = {};
  size_t emergency_length = 0;
  std::string saved_locale;
};
extern Terminal term;

// Opens ncurses on standard output's terminal (its input too when `in_tty`);
// false, with nothing left open, when TERM names no usable terminal.
bool Open(bool in_tty);
// The presenter's thread, at the end: leaves the program's screen and modes,
// clears a screen that has no alternate one, writes `text` there.
void End(const std::string& text);
// The same when the terminal was given back to the shell (job control): only
// `text` is written, even from the background.
void EndGivenBack(const std::string& text);
// Closes the streams and gives the locale back (after End, off the thread).
void Close();
// Writes the crash path's escape strings when the terminal takes them at
// once, and restores the terminal's modes. Async-signal-safe.
void EmergencyWrite();
// Whether the terminfo database has an entry for `name`; whether the current
// terminal has the string capability `name`.
bool TerminfoExists(const char* name);
bool UsableCapability(const char* name);

// ---- styles (curses_colours.cpp) ---------------------------------------------
// Forgets the styles made so far; cells are drawn in `mode` from now on.
void StylesReset(ColourMode mode);
// Writes character `ch` (code page 437) with attribute `attr` at (x, y).
void PutCell(int x, int y, uint8_t ch, uint8_t attr);

// ---- drawing (curses_draw.cpp) -----------------------------------------------
// After the open: the first Draw repaints everything and checks the size.
void DrawReset();
// Draws `f` where it differs from what the terminal shows (blocks while the
// terminal does not take output); a window too small shows one line instead.
void Draw(const Frame& f);
// The terminal shows something else now (the shell had it): repaint all.
void RepaintAll();
// The window changed its size (KEY_RESIZE): judged again at once.
void Resized();
// The window is too small to show the page.
bool TooSmall();

// ---- the page as text (page_text.cpp) ----------------------------------------
// Rows without trailing blanks, no empty rows at the end, as UTF-8.
std::string PageText(const uint8_t* page);
// Whether any cell of `page` holds a visible character.
bool HasText(const uint8_t* page);

}  // namespace machine::terminal::curses
