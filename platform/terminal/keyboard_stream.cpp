// Key source: standard input read and decoded here.
//
// Used when standard input is a pipe or a file, or a terminal while standard
// output is not one (a terminal is put into raw mode for it: no echo, no
// line editing, no signal keys, no flow control, CR kept as it is). Bytes are
// read without waiting, one buffer at a time, so an endless stream cannot hold
// the program up, and decoded with the terminal forms of keydecode.h; an
// escape sequence that stops part way is taken as it is after the escape
// delay (25 ms). Ctrl-C (0x03) requests a Ctrl-Break. The end of the stream
// (or a read error) is the end of input: no key will come again.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/terminal/keydecode.h"
#include "platform/terminal/term_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Stream {
  int fd = -1;
  bool eof = false;
  // Raw mode of a terminal on standard input read by the decoder.
  struct termios saved_termios {};
  volatile sig_atomic_t termios_saved = 0;
  // Bytes read and not yet decoded; when they begin an escape sequence, the
  // time after which they are taken as they are.
  uint8_t pending[256] = {};
  size_t pending_n = 0;
  Clock::time_point pending_deadline;
};
Stream stream;

constexpr auto kEscapeDelay = std::chrono::milliseconds(25);

void DecodePending(bool complete) {
  size_t at = 0;
  while (at < stream.pending_n) {
    const machine::keys::Decoded d = machine::keys::Decode(stream.pending + at, stream.pending_n - at, complete);
    if (d.consumed == 0) break;
    at += d.consumed;
    machine::terminal::PushDecoded(d);
  }
  std::memmove(stream.pending, stream.pending + at, stream.pending_n - at);
  stream.pending_n -= at;
  if (stream.pending_n > 0 && at > 0) stream.pending_deadline = Clock::now() + kEscapeDelay;
}

}  // namespace

namespace machine::terminal {

void StreamInputOpen(int fd) {
  stream = Stream{};
  stream.fd = fd;
  if (isatty(stream.fd) && tcgetattr(stream.fd, &stream.saved_termios) == 0) {
    struct termios raw = stream.saved_termios;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(stream.fd, TCSANOW, &raw) == 0) stream.termios_saved = 1;
  }
}

void StreamInputClose() {
  if (stream.termios_saved) {
    machine::terminal::RestoreModes(stream.fd, stream.saved_termios);
    stream.termios_saved = 0;
  }
  stream.fd = -1;
  stream.pending_n = 0;
}

void StreamInputEmergencyRestore() {
  if (stream.termios_saved) RestoreModes(STDIN_FILENO, stream.saved_termios);
}

void StreamInputRead() {
  pollfd p{stream.fd, POLLIN, 0};
  if (!stream.eof && poll(&p, 1, 0) > 0) {
    if (stream.pending_n == sizeof stream.pending) DecodePending(true);
    const ssize_t r = read(stream.fd, stream.pending + stream.pending_n, sizeof stream.pending - stream.pending_n);
    if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) {
      stream.eof = true;
    } else if (r > 0) {
      const bool was_empty = stream.pending_n == 0;
      stream.pending_n += static_cast<size_t>(r);
      if (was_empty) stream.pending_deadline = Clock::now() + kEscapeDelay;
      DecodePending(false);
    }
  }
  if (stream.pending_n > 0 && (stream.eof || Clock::now() >= stream.pending_deadline)) DecodePending(true);
}

bool StreamInputEnded() { return stream.eof; }

bool StreamInputPartial(std::chrono::steady_clock::time_point* deadline) {
  if (stream.pending_n == 0) return false;
  *deadline = stream.pending_deadline;
  return true;
}

}  // namespace machine::terminal
