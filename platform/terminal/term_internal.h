// How the parts of the terminal side reach each other. Not for use outside
// platform/.
//   screen_vga.cpp        the text page's cursor, port 0x3DA, int 10h
//   screen_presenter.cpp  the page shown on a terminal with ncurses (its
//                         parts in curses_screen.h)
//   conout.cpp            standard output into the page, or plain
//   keyboard.cpp          kbhit, getch, ReleaseTimeSlice, the key buffer
//   keyboard_curses.cpp   key source: the terminal, read by ncurses
//   keyboard_stream.cpp   key source: standard input decoded here
//   delay.cpp             delay()
//   terminal.cpp          which of them a run uses (terminal.h)
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

struct termios;

namespace machine::keys {
struct Decoded;
}

namespace machine::terminal {

constexpr int kTextColumns = 80;
constexpr int kTextRows = 25;

// Sets the modes `t` of the terminal `fd` now, also from a job in the
// background (which would be stopped for it otherwise). For the restores at
// the end; async-signal-safe. (terminal.cpp)
void RestoreModes(int fd, const struct ::termios& t);

// ---- VGA (screen_vga.cpp) -----------------------------------------------------
// The BIOS cursor of display page 0: position and shape (int 10h AH=01h..03h).
struct BiosCursor {
  uint8_t row = 0;
  uint8_t col = 0;
  uint8_t start = 6;  // CH: start scan line; bit 5 set hides the cursor
  uint8_t end = 7;    // CL: end scan line
  bool Hidden() const { return (start & 0x20) != 0; }
};
BiosCursor& Cursor();
// Resets the cursor, installs int 10h and port 0x3DA.
void VgaOpen();

// ---- console output (conout.cpp) ---------------------------------------------
// Writes `n` bytes at the BIOS cursor into the text page as DOS console
// output does (CR, LF as CR LF, BS, BEL, tab stops every 8 columns, wrap at
// column 80, scroll at row 24), keeping the attributes already in the cells.
void ConsoleWrite(const char* text, size_t n);

// Standard output written into the text page (only when it is a terminal).
void ConsoleOutOpen();
void ConsoleOutClose();
// What the close has to say on standard error (bytes lost), one line each;
// taken once.
std::string ConsoleOutTakeNotice();
// Async-signal-safe, for the crash path: writes what plain output still
// queues as far as it goes without waiting.
void ConsoleOutEmergencyFlush();
// Standard output as plain text (when it is not a terminal), and the cursor
// move that ends a plain line which is about to be rewritten.
void PlainOutOpen();
void PlainCursorMoved(uint8_t column);

// ---- presenter (screen_presenter.cpp) -----------------------------------------
// Takes over standard output's terminal with ncurses (its input too when
// `in_tty`); false when it cannot (no usable TERM, no cursor addressing).
bool PresenterStart(bool in_tty);
// Hands the page and the cursor as they are now to the presenter's thread,
// which sends what changed when the terminal takes output (nothing when not
// started). Never waits for the terminal.
void PresenterShow();
// Waits until the presenter's thread has sent the page as it is now.
void PresenterSync();
// Standard output has written into the page (its text is kept for the end).
void PresenterPageWritten();
// Restores the terminal and prints the last page's text.
void PresenterStop();
// Async-signal-safe restore of the terminal for crash signals.
void PresenterEmergencyRestore();
// Job control: the presenter's thread gives the terminal back to the shell
// (normal screen, the terminal's own modes) and draws nothing until
// PresenterTakeBack(), which has it repaint the whole screen. Waits until the
// terminal is given back, for at most 0.2 s; false when not started.
bool PresenterGiveBack();
void PresenterTakeBack();
// Whether TERM names a terminal that can position the cursor (see
// terminal.h's CanPositionCursor).
bool PresenterCanPosition(std::string* why);
// True while the presenter draws on a terminal with ncurses.
bool CursesActive();
// The terminal changed its size (KEY_RESIZE seen by the keyboard).
void ScreenResized();

// ---- keyboard (keyboard.cpp) --------------------------------------------------
// Starts the keyboard. `curses` when ncurses owns the terminal input (stdin is
// the terminal the presenter uses); otherwise a terminal or a stream on stdin
// is read and decoded directly (`read_stdin`), or no input exists at all.
// With `hang_up_at_end`, a stream that has ended and whose keys have all
// been taken requests a break with SIGHUP.
void KeyboardOpen(bool read_stdin, bool curses, bool hang_up_at_end);
void KeyboardClose();
// Async-signal-safe part of EmergencyRestore for the keyboard.
void KeyboardEmergencyRestore();
// Adds a key to the keyboard buffer: an ordinary code, or 0 and an extended
// code (nothing for extended code 0).
void PushKey(uint8_t c);
void PushExtendedKey(uint8_t code);
// What the decoder made of a key's bytes: its codes, or a Ctrl-Break.
void PushDecoded(const keys::Decoded& d);

// ---- key source: ncurses (keyboard_curses.cpp) ----------------------------------
void CursesInputOpen();
void CursesInputClose();
// Takes in what ncurses has ready (no waiting beyond the escape delay). These
// run on the presenter's thread, which owns ncurses.
void CursesInputRead();

// ---- key source: a stream (keyboard_stream.cpp) ---------------------------------
// Reads `fd` from now on (a terminal is put into raw mode until Close).
void StreamInputOpen(int fd);
void StreamInputClose();
void StreamInputEmergencyRestore();
// Takes in what the stream has ready, without waiting.
void StreamInputRead();
// The stream has ended: no key will come again.
bool StreamInputEnded();
// Bytes of an unfinished escape sequence wait: true, and when they are taken
// as they are.
bool StreamInputPartial(std::chrono::steady_clock::time_point* deadline);

}  // namespace machine::terminal
