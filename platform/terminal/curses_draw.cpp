// Drawing a frame of the text page with ncurses (the presenter's thread).
//
// Only the cells that changed since the last frame are sent, and the cursor
// when it moved or changed its shape; the whole page after an open, a resize
// or a return from the shell. A window of 80 x 24 shows the page without its
// bottom row; a smaller one shows one line asking for a bigger one until it
// grows (TooSmall() tells the keyboard, which takes no key meanwhile). When
// ncurses does not read the input (no KEY_RESIZE comes), the
// window's size is asked of the terminal every 250 ms.
// curses.h declares a getch of its own; the console's is the one of pc.h.
#define NCURSES_NOMACROS
#define getch curses_getch
#include <curses.h>
#undef getch
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/terminal/curses_screen.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace machine::terminal::curses;

// What the terminal shows (the presenter's thread alone).
struct Shown {
  std::array<uint8_t, kPageBytes> page{};
  machine::terminal::BiosCursor cursor;
  int visibility = -1;  // last curs_set value
  bool redraw_all = true;
  bool resized = false;
  bool too_small = false;
  int rows = kRows;  // the page's rows that the window shows
  Clock::time_point next_size_check;
};
Shown shown;

void ShowTooSmall() {
  werase(stdscr);
  char msg[128];
  std::snprintf(msg, sizeof msg, "QVX Tracker needs a window of at least %d x %d (now %d x %d)", kColumns, kMinRows,
                COLS, LINES);
  mvwaddnstr(stdscr, 0, 0, msg, COLS);
  curs_set(0);
  shown.visibility = 0;
  wnoutrefresh(stdscr);
  doupdate();
}

// Follows a change of the terminal's size.
void CheckSize() {
  if (!term.input && Clock::now() >= shown.next_size_check) {
    // Nobody reads ncurses' input, so its KEY_RESIZE never comes: ask the
    // terminal now and then.
    shown.next_size_check = Clock::now() + std::chrono::milliseconds(250);
    winsize ws{};
    if (ioctl(term.tty_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0 &&
        (ws.ws_row != LINES || ws.ws_col != COLS)) {
      resize_term(ws.ws_row, ws.ws_col);
      shown.resized = true;
    }
  }
  if (!shown.resized) return;
  shown.resized = false;
  shown.too_small = LINES < kMinRows || COLS < kColumns;
  shown.rows = std::min(LINES, kRows);
  shown.redraw_all = true;
  // What a resized terminal shows is not what ncurses believes: repaint all.
  clearok(curscr, TRUE);
  if (shown.too_small) ShowTooSmall();
}

}  // namespace

namespace machine::terminal::curses {

void DrawReset() {
  shown = Shown{};
  shown.resized = true;  // check the size on the first Draw
  shown.too_small = LINES < kMinRows || COLS < kColumns;
  shown.next_size_check = Clock::now();
}

void Draw(const Frame& f) {
  CheckSize();
  if (shown.too_small) return;
  const BiosCursor& c = f.cursor;
  const bool cursor_same =
      c.row == shown.cursor.row && c.col == shown.cursor.col && c.Hidden() == shown.cursor.Hidden();
  if (!shown.redraw_all && cursor_same && f.page == shown.page) return;
  if (shown.redraw_all) werase(stdscr);
  const size_t shown_bytes = static_cast<size_t>(shown.rows) * kColumns * 2;
  for (size_t i = 0; i < shown_bytes; i += 2) {
    if (!shown.redraw_all && f.page[i] == shown.page[i] && f.page[i + 1] == shown.page[i + 1]) continue;
    const int cell = static_cast<int>(i / 2);
    PutCell(cell % kColumns, cell / kColumns, f.page[i], f.page[i + 1]);
  }
  const bool visible = !c.Hidden() && c.row < shown.rows && c.col < kColumns;
  if (visible) wmove(stdscr, c.row, c.col);
  const int want = visible ? 1 : 0;
  if (want != shown.visibility) {
    curs_set(want);
    shown.visibility = want;
  }
  leaveok(stdscr, visible ? FALSE : TRUE);
  wnoutrefresh(stdscr);
  doupdate();
  shown.page = f.page;
  shown.cursor = c;
  shown.redraw_all = false;
}

void RepaintAll() {
  shown.redraw_all = true;
  shown.visibility = -1;
  clearok(curscr, TRUE);
}

void Resized() {
  shown.resized = true;
  shown.too_small = LINES < kMinRows || COLS < kColumns;  // for the keys that follow
}

bool TooSmall() { return shown.too_small; }

}  // namespace machine::terminal::curses
