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
// rewrite stands on a line of its own instead of running on. The plain text
// never holds the program up: it goes through a queue of 256 KB to a writer
// thread of its own, so a pipe that nobody reads (`qvxplay SONG | less`)
// stops only that thread. A write that does not fit in the queue is lost
// (whole, so that no line arrives torn) and counted; ConsoleOutClose() waits
// until the queue has been written (a break that comes meanwhile ends the
// wait; when the program is ending after a break, the wait lasts only while
// the output keeps taking bytes) and has the machine say on standard error
// how many bytes were lost, if any (ConsoleOutTakeNotice).
#include <poll.h>
#include <time.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/pc/cpu.h"
#include "platform/pc/devices.h"

#include "platform/pc.h"
#include "platform/terminal/term_internal.h"

namespace {

// The queue of plain text and its writer.
struct PlainQueue {
  static constexpr size_t kSize = 256 * 1024;
  std::mutex mutex;
  std::condition_variable changed;
  char ring[kSize];
  size_t head = 0, used = 0;  // first byte, bytes queued
  std::atomic<bool> writing{false};  // the writer holds bytes taken from the queue
  std::atomic<unsigned long long> written{0};  // bytes the output has taken
  bool stop = false;
  unsigned long long lost = 0;
  int fd = -1;
  std::thread writer;
};

struct ConsoleOut {
  FILE* saved_stdout = nullptr;
  FILE* redirected = nullptr;  // what stdout is while it is replaced
  // Replaced by the plain-text stream, not the page (read by the crash path).
  std::atomic<bool> plain{false};
  int plain_column = 0;  // characters written since the last line end
  PlainQueue q;
  std::string notice;  // lines for standard error, taken after the close
};
ConsoleOut out;

void WriterLoop() {
  static char chunk[16384];
  std::unique_lock<std::mutex> lock(out.q.mutex);
  for (;;) {
    out.q.changed.wait(lock, [] { return out.q.used > 0 || out.q.stop; });
    if (out.q.used == 0) break;
    size_t n = std::min(out.q.used, sizeof chunk);
    for (size_t i = 0; i < n; ++i) chunk[i] = out.q.ring[(out.q.head + i) % PlainQueue::kSize];
    out.q.head = (out.q.head + n) % PlainQueue::kSize;
    out.q.used -= n;
    out.q.writing = true;
    lock.unlock();
    bool failed = false;
    for (size_t at = 0; at < n && !failed;) {
      const ssize_t w = write(out.q.fd, chunk + at, n - at);
      if (w > 0) {
        at += static_cast<size_t>(w);
        out.q.written += static_cast<unsigned long long>(w);
      } else if (w < 0 && errno != EINTR) {
        failed = true;  // a closed pipe or a full disk: the rest is lost
      }
    }
    lock.lock();
    out.q.writing = false;
    out.q.changed.notify_all();
    if (failed) {
      out.q.lost += out.q.used;
      out.q.used = 0;
    }
  }
}

// The crash path: lets a write under way end (at most 0.1 s), then writes
// what is queued as far as the output takes it without waiting. Only tries
// the queue's lock: the process is about to die.
void EmergencyDrain() {
  if (out.q.fd < 0) return;
  for (int i = 0; i < 100 && out.q.writing; ++i) {
    const timespec ms{0, 1000000};
    nanosleep(&ms, nullptr);
  }
  // The queue as it is, unless another thread is changing it right now.
  if (!out.q.mutex.try_lock()) return;
  size_t head = out.q.head, used = out.q.used;
  while (used > 0) {
    pollfd p{out.q.fd, POLLOUT, 0};
    if (poll(&p, 1, 0) <= 0) break;
    const size_t n = std::min(used, PlainQueue::kSize - head);
    const ssize_t w = write(out.q.fd, out.q.ring + head, n);
    if (w <= 0) break;
    head = (head + static_cast<size_t>(w)) % PlainQueue::kSize;
    used -= static_cast<size_t>(w);
  }
  out.q.mutex.unlock();
}

void StartWriter(int fd) {
  out.q.fd = fd;
  out.q.head = out.q.used = 0;
  out.q.writing = out.q.stop = false;
  out.q.written = 0;
  out.q.lost = 0;
  out.q.writer = std::thread(WriterLoop);
}

// How long an output that takes nothing is waited for after a break.
constexpr auto kBreakPatience = std::chrono::milliseconds(500);

// Waits until the queue has been written or a break is pending, then ends
// the writer (a writer still blocked in its write is left behind). After a
// break has been taken (its event is gone) the wait ends once the output has
// taken nothing for kBreakPatience.
void StopWriter() {
  const bool after_break = machine::BreakTaken();
  unsigned long long seen = out.q.written;
  auto progress = std::chrono::steady_clock::now();
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(out.q.mutex);
      if (out.q.changed.wait_for(lock, std::chrono::milliseconds(50), [] { return out.q.used == 0 && !out.q.writing; })) break;
    }
    if (after_break) {
      const auto now = std::chrono::steady_clock::now();
      if (out.q.written != seen) {
        seen = out.q.written;
        progress = now;
      } else if (now - progress >= kBreakPatience) {
        break;
      }
      continue;
    }
    const int bfd = machine::BreakFd();
    pollfd p{bfd, POLLIN, 0};
    if (bfd >= 0 && poll(&p, 1, 0) > 0) break;
  }
  bool done;
  unsigned long long lost;
  {
    std::lock_guard<std::mutex> lock(out.q.mutex);
    done = out.q.used == 0 && !out.q.writing;
    out.q.lost += out.q.used;
    out.q.used = 0;
    out.q.stop = true;
    lost = out.q.lost;
  }
  out.q.changed.notify_all();
  if (done) {
    out.q.writer.join();
    out.q.fd = -1;
  } else {
    out.q.writer.detach();
  }
  if (lost > 0) out.notice += std::to_string(lost) + " bytes of output lost: standard output did not take them\n";
}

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
  {
    std::lock_guard<std::mutex> lock(out.q.mutex);
    // All of a write or none of it, so that what arrives has no torn lines.
    const size_t room = PlainQueue::kSize - out.q.used;
    const size_t take = n <= room ? n : 0;
    for (size_t i = 0; i < take; ++i) out.q.ring[(out.q.head + out.q.used + i) % PlainQueue::kSize] = buf[i];
    out.q.used += take;
    out.q.lost += n - take;
  }
  out.q.changed.notify_all();
  for (size_t i = 0; i < n; ++i) {
    out.plain_column = (buf[i] == '\n' || buf[i] == '\r') ? 0 : out.plain_column + 1;
  }
  return static_cast<ssize_t>(n);
}

ssize_t WritePage(void*, const char* buf, size_t n) {
  machine::terminal::ConsoleWrite(buf, n);
  machine::terminal::PresenterPageWritten();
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
  if (out.redirected != nullptr) return false;
  cookie_io_functions_t io{};
  io.write = write;
  FILE* f = fopencookie(nullptr, "w", io);
  if (f == nullptr) return false;
  std::setvbuf(f, nullptr, _IONBF, 0);
  std::fflush(stdout);
  out.saved_stdout = stdout;
  out.redirected = f;
  stdout = f;
  return true;
}

void ConsoleOutOpen() {
  if (Redirect(WritePage)) out.plain = false;
}

void PlainOutOpen() {
  if (!Redirect(WritePlain)) return;
  out.plain = true;
  out.plain_column = 0;
  StartWriter(fileno(out.saved_stdout));
}

void PlainCursorMoved(uint8_t column) {
  if (out.redirected != nullptr && out.plain && column < out.plain_column) std::fputc('\n', out.redirected);
}

void ConsoleOutEmergencyFlush() {
  if (out.plain) EmergencyDrain();
}

std::string ConsoleOutTakeNotice() {
  std::string lines;
  lines.swap(out.notice);
  return lines;
}

void ConsoleOutClose() {
  if (out.redirected == nullptr) return;
  std::fflush(out.redirected);
  stdout = out.saved_stdout;
  std::fclose(out.redirected);
  out.redirected = nullptr;
  if (out.plain) StopWriter();
  out.saved_stdout = nullptr;
  out.plain = false;
}

}  // namespace machine::terminal
