// Keyboard of the virtual PC: the console services kbhit, getch and
// ReleaseTimeSlice, and the keyboard buffer they read, filled by one of the
// key sources (keyboard_curses.cpp, keyboard_stream.cpp; the terminal forms
// they understand are listed in keydecode.h).
//
// Codes. getch() gives an ordinary key as its character code and an extended
// key as two calls, 0 and then the key's extended (scan) code, as the PC's
// console does; platform/keycodes.h names every code. Enter is 0x0D (also for a
// line feed from a stream), Backspace 0x08 (the terminal's DEL 0x7F or ^H),
// Ctrl+letter its control code, Ctrl+@ (NUL) an extended code. Ctrl-C (0x03)
// is no key: it is a Ctrl-Break (machine::RequestBreak(SIGINT)). Characters
// typed as UTF-8 arrive as their code page 437 code (or not at all when the
// code page lacks them).
//
// Sources. On a terminal that the presenter owns, ncurses reads the keys
// (keyboard_curses.cpp). When standard input is a pipe or a file, or a
// terminal while standard output is not, its bytes are decoded with the same
// forms (keyboard_stream.cpp). In-process use (no terminal) has no input but
// the keys queued with machine::QueueKeys().
//
// End of input. When the input has ended (or, in-process, nothing is queued),
// no key will ever come: kbhit() is 0, ReleaseTimeSlice() waits its time, and
// getch() returns Esc (0x1B) at once, the key that closes every dialog, so a
// script that ends early leaves the program idle in its main loop instead of
// stuck in a dialog.
//
// Waits (getch, ReleaseTimeSlice) give up the processor
// (machine::IdleScope) and are cut short by a pending break, which runs at the
// interruptible point that follows. On the fast clock (clock.h)
// ReleaseTimeSlice() does not sleep: with no key waiting it moves virtual
// time on by its time, running the ticks that fall due; getch() still waits
// for a key that can come. Every service first brings the screen up
// to date (Present).
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/devices.h"
#include "platform/terminal/keydecode.h"
#include "platform/pc.h"
#include "platform/terminal/term_internal.h"
#include "platform/terminal/terminal.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Source { kNone, kCurses, kStream };

struct Keyboard {
  std::mutex mutex;
  std::deque<uint8_t> buffer;  // guarded by `mutex`; kept from QueueKeys to the close
  // Set at the open.
  Source source = Source::kNone;
  bool hang_up_at_end = false;
  bool hung_up = false;
};
Keyboard kbd;

// Readable after a key was put into the buffer (by any thread), so that a
// wait wakes for keys that another thread reads.
int KeyEventFd() {
  static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

void DrainKeyEvents() {
  uint64_t n;
  ssize_t r = read(KeyEventFd(), &n, sizeof n);
  (void)r;
}

void SignalKey() {
  if (KeyEventFd() < 0) return;
  const uint64_t one = 1;
  while (write(KeyEventFd(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

bool HaveKey() {
  std::lock_guard<std::mutex> lock(kbd.mutex);
  return !kbd.buffer.empty();
}

// Takes in what the input has ready.
// (The presenter's thread reads the keys that ncurses reads.)
// The end of a stream whose keys have all been taken is a hang-up when the
// program asked for it.
void Poll() {
  if (kbd.source != Source::kStream) return;
  machine::terminal::StreamInputRead();
  if (kbd.hang_up_at_end && !kbd.hung_up && machine::terminal::StreamInputEnded() && !HaveKey()) {
    kbd.hung_up = true;
    machine::RequestBreak(SIGHUP);
  }
}

bool InputCanComeAgain() {
  return kbd.source == Source::kCurses || (kbd.source == Source::kStream && !machine::terminal::StreamInputEnded());
}

// Waits until input is ready, a break is pending or `timeout_us` have passed
// (negative: no limit), then takes the input in.
void Wait(long long timeout_us) {
  {
    machine::IdleScope idle;
    const auto until = timeout_us < 0 ? Clock::time_point::max()
                                      : Clock::now() + std::chrono::microseconds(timeout_us);
    for (;;) {
      pollfd fds[2];
      nfds_t n = 0;
      const int bfd = machine::BreakFd();
      if (bfd >= 0) fds[n++] = {bfd, POLLIN, 0};
      if (kbd.source == Source::kCurses) {
        fds[n++] = {KeyEventFd(), POLLIN, 0};
      } else if (kbd.source == Source::kStream && !machine::terminal::StreamInputEnded()) {
        fds[n++] = {STDIN_FILENO, POLLIN, 0};
      }
      auto slice = std::chrono::microseconds(100000);
      const auto now = Clock::now();
      if (until != Clock::time_point::max()) {
        if (now >= until) break;
        slice = std::min(slice, std::chrono::duration_cast<std::chrono::microseconds>(until - now));
      }
      Clock::time_point pending_deadline;
      if (kbd.source == Source::kStream && machine::terminal::StreamInputPartial(&pending_deadline)) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(pending_deadline - now);
        slice = std::min(slice, std::max(left, std::chrono::microseconds(0)));
      }
      timespec ts{static_cast<time_t>(slice.count() / 1000000), static_cast<long>(slice.count() % 1000000) * 1000};
      const int r = ppoll(fds, n, &ts, nullptr);
      if (r < 0 && errno != EINTR) break;
      bool ready = false;
      for (nfds_t i = 0; i < n; ++i) ready = ready || (fds[i].revents != 0);
      if (kbd.source == Source::kCurses) {
        DrainKeyEvents();
        if (HaveKey()) break;
      } else if (kbd.source == Source::kStream) {
        machine::terminal::StreamInputRead();
        if (HaveKey() || (machine::terminal::StreamInputEnded() && timeout_us < 0)) break;
      }
      if (ready && bfd >= 0 && (fds[0].revents & POLLIN)) break;
      if (timeout_us < 0 && !InputCanComeAgain() && bfd < 0) break;
    }
  }
}

}  // namespace

namespace machine {

void QueueKeys(const std::vector<uint8_t>& codes) {
  std::lock_guard<std::mutex> lock(kbd.mutex);
  kbd.buffer.insert(kbd.buffer.end(), codes.begin(), codes.end());
}

namespace terminal {

void PushKey(uint8_t c) {
  {
    std::lock_guard<std::mutex> lock(kbd.mutex);
    kbd.buffer.push_back(c);
  }
  SignalKey();
}

void PushExtendedKey(uint8_t code) {
  if (code == 0) return;
  {
    std::lock_guard<std::mutex> lock(kbd.mutex);
    kbd.buffer.push_back(0);
    kbd.buffer.push_back(code);
  }
  SignalKey();
}

void PushDecoded(const keys::Decoded& d) {
  if (d.brk) RequestBreak(SIGINT);
  if (d.count == 1) PushKey(d.codes[0]);
  if (d.count == 2) PushExtendedKey(d.codes[1]);
}

void KeyboardOpen(bool read_stdin, bool curses, bool hang_up) {
  kbd.hang_up_at_end = hang_up;
  kbd.hung_up = false;
  kbd.source = Source::kNone;
  if (curses) {
    kbd.source = Source::kCurses;
    return;
  }
  if (!read_stdin) return;
  kbd.source = Source::kStream;
  StreamInputOpen(STDIN_FILENO);
}

void KeyboardClose() {
  if (kbd.source == Source::kStream) StreamInputClose();
  {
    std::lock_guard<std::mutex> lock(kbd.mutex);
    kbd.buffer.clear();  // keys left unread do not reach the next boot
  }
  kbd.source = Source::kNone;
}

void KeyboardEmergencyRestore() { StreamInputEmergencyRestore(); }

}  // namespace terminal
}  // namespace machine

int kbhit() {
  machine::InterruptPoint();
  machine::terminal::Present();
  if (!HaveKey()) Poll();
  return HaveKey() ? 1 : 0;
}

int getch() {
  machine::InterruptPoint();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(kbd.mutex);
      if (!kbd.buffer.empty()) {
        const uint8_t c = kbd.buffer.front();
        kbd.buffer.pop_front();
        return c;
      }
    }
    machine::terminal::Present();
    Poll();
    if (HaveKey()) continue;
    if (!InputCanComeAgain()) {
      machine::InterruptPoint();  // a hang-up at the end of the input ends the program here
      return 0x1B;
    }
    Wait(-1);
    if (!HaveKey() && machine::BreakPending()) {
      machine::InterruptPoint();
      if (!HaveKey()) return 0x1B;
    }
  }
}

void ReleaseTimeSlice(unsigned microseconds) {
  machine::InterruptPoint();
  machine::terminal::Present();
  Poll();
  if (HaveKey()) return;
  if (machine::ClockPause(static_cast<uint64_t>(microseconds) * 1000)) return;
  Wait(microseconds);
  machine::InterruptPoint();
}
