// The terminal side of the virtual PC put together: which of the presenter,
// console output and keyboard sources a run uses, decided from what standard
// input and output are.
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include "platform/pc.h"
#include "platform/terminal/term_internal.h"
#include "platform/terminal/terminal.h"

namespace machine::terminal {

void RestoreModes(int fd, const struct ::termios& t) {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &old);
  tcsetattr(fd, TCSANOW, &t);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void Open(bool use_terminal, bool input_end_hangs_up) {
  VgaOpen();
  if (!use_terminal) {
    KeyboardOpen(false, false, false);
    return;
  }
  // A page that nothing has written yet looks as DOS leaves the screen:
  // blank, light grey on black, so text printed before the program clears
  // the screen is readable.
  constexpr size_t kPageBytes = kTextColumns * kTextRows * 2;
  uint8_t* page = VideoMemory();
  if (std::all_of(page, page + kPageBytes, [](uint8_t b) { return b == 0; })) {
    for (size_t i = 1; i < kPageBytes; i += 2) page[i] = 0x07;
  }
  const bool in_tty = isatty(STDIN_FILENO) == 1;
  if (isatty(STDOUT_FILENO) == 1 && PresenterStart(in_tty)) {
    ConsoleOutOpen();
    KeyboardOpen(!in_tty, in_tty, input_end_hangs_up);
  } else {
    PlainOutOpen();
    KeyboardOpen(true, false, input_end_hangs_up);
  }
}

bool CanPositionCursor(std::string* why) { return PresenterCanPosition(why); }

void Present() { PresenterShow(); }

void Flush() { PresenterSync(); }

void Close() {
  ConsoleOutClose();
  PresenterStop();
  KeyboardClose();
}

std::string TakeNotice() { return ConsoleOutTakeNotice(); }

void EmergencyRestore() {
  ConsoleOutEmergencyFlush();
  PresenterEmergencyRestore();
  KeyboardEmergencyRestore();
}

}  // namespace machine::terminal
