// Standard output of the virtual PC, as DOS console output.
//
// When standard output is a terminal that the presenter shows the text page
// on, `stdout` is replaced by an unbuffered stream that writes at the BIOS
// cursor into the text page and moves the cursor on: CR returns to column 0,
// LF starts the next row at column 0 (DOS writes "\n" as CR LF in text mode),
// BS moves one column back (not past column 0), BEL is ignored, a tab moves
// to the next multiple of 8 columns. Every other byte is a character: it goes
// into the cell at the cursor, which keeps the attribute it had (as teletype
// output does), and the cursor moves right, to the next row after column 79.
// Moving down from row 24 scrolls the page up one row; the new bottom row is
// blank with attribute 7 (light grey on black).
//
// Otherwise the text goes out as plain text, unchanged, and what the program
// writes directly into the page is not shown. Only a move of the BIOS cursor
// back to an earlier column (a program rewriting a line in place, as the
// player's status line does) ends the plain line written so far, so that each
// rewrite stands on a line of its own instead of running on.
#include <cstdio>
#include <cstring>

#include <sys/types.h>

#include "platform/pc.h"
#include "platform/term_internal.h"

namespace {

FILE* saved_stdout = nullptr;
FILE* redirected = nullptr;  // what stdout is while it is replaced
bool plain = false;          // replaced by the plain-text stream, not the page
int plain_column = 0;  // characters written since the last line end

void NextRow(machine::terminal::BiosCursor& c) {
  c.col = 0;
  if (c.row < 24) {
    ++c.row;
    return;
  }
  c.row = 24;
  uint8_t* page = VideoMemory();
  std::memmove(page, page + 160, 24 * 160);
  for (int x = 0; x < 80; ++x) {
    page[24 * 160 + x * 2] = ' ';
    page[24 * 160 + x * 2 + 1] = 0x07;
  }
}

void PutOne(machine::terminal::BiosCursor& c, uint8_t ch) {
  if (c.row > 24) c.row = 24;
  if (c.col > 79) NextRow(c);
  VideoMemory()[c.row * 160 + c.col * 2] = ch;
  if (++c.col >= 80) NextRow(c);
}

ssize_t WritePlain(void*, const char* buf, size_t n) {
  const size_t written = std::fwrite(buf, 1, n, saved_stdout);
  std::fflush(saved_stdout);
  for (size_t i = 0; i < written; ++i) {
    plain_column = (buf[i] == '\n' || buf[i] == '\r') ? 0 : plain_column + 1;
  }
  return written == 0 && n > 0 ? -1 : static_cast<ssize_t>(written);
}

ssize_t WritePage(void*, const char* buf, size_t n) {
  machine::terminal::ConsoleWrite(buf, n);
  return static_cast<ssize_t>(n);
}

}  // namespace

namespace machine::terminal {

void ConsoleWrite(const char* text, size_t n) {
  BiosCursor& c = Cursor();
  for (size_t i = 0; i < n; ++i) {
    const auto ch = static_cast<uint8_t>(text[i]);
    switch (ch) {
      case '\r':
        c.col = 0;
        break;
      case '\n':
        if (c.row > 24) c.row = 24;
        NextRow(c);
        break;
      case '\b':
        if (c.col > 79) c.col = 79;
        if (c.col > 0) --c.col;
        break;
      case '\a':
        break;
      case '\t':
        do {
          PutOne(c, ' ');
        } while (c.col % 8 != 0);
        break;
      default:
        PutOne(c, ch);
        break;
    }
  }
}

// Replaces stdout by an unbuffered stream that `write` takes.
static bool Redirect(cookie_write_function_t* write) {
  if (redirected != nullptr) return false;
  cookie_io_functions_t io{};
  io.write = write;
  FILE* f = fopencookie(nullptr, "w", io);
  if (f == nullptr) return false;
  std::setvbuf(f, nullptr, _IONBF, 0);
  std::fflush(stdout);
  saved_stdout = stdout;
  redirected = f;
  stdout = f;
  return true;
}

void ConsoleOutOpen() {
  if (Redirect(WritePage)) plain = false;
}

void PlainOutOpen() {
  if (!Redirect(WritePlain)) return;
  plain = true;
  plain_column = 0;
}

void PlainCursorMoved(uint8_t column) {
  if (redirected != nullptr && plain && column < plain_column) std::fputc('\n', redirected);
}

void ConsoleOutClose() {
  if (redirected == nullptr) return;
  std::fflush(redirected);
  stdout = saved_stdout;
  std::fclose(redirected);
  redirected = nullptr;
  saved_stdout = nullptr;
  plain = false;
}

}  // namespace machine::terminal
