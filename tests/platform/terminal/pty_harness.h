// Runs the terminal side of the machine in this process on a pseudo
// terminal: standard input and output become the pty's slave while the
// session lasts, a thread collects everything written to the terminal, and
// keys are typed into the master.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/pc.h"
#include "platform/terminal/terminal.h"

namespace termtest {

// Writes `s` into the text page at (x, y) with attribute `attr`.
inline void Text(int x, int y, const char* s, uint8_t attr) {
  for (; *s; ++s, ++x) {
    VideoMemory()[y * 160 + x * 2] = static_cast<uint8_t>(*s);
    VideoMemory()[y * 160 + x * 2 + 1] = attr;
  }
}

// Moves the BIOS cursor to (x, y).
inline void Goto(uint8_t x, uint8_t y) {
  REGS r{};
  r.ax = 0x0200;
  r.dx = RegMake(y, x);
  Int86(0x10, &r);
}

class PtySession {
 public:
  // Opens a pty of `cols` x `rows` with TERM=`term` (and COLORTERM=
  // `colorterm` where given) and the machine's terminal on it.
  PtySession(const char* term, int cols = 80, int rows = 25, const char* colorterm = nullptr) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return;
    const char* old = std::getenv("TERM");
    had_term_ = old != nullptr;
    if (had_term_) old_term_ = old;
    setenv("TERM", term, 1);
    if (colorterm != nullptr) setenv("COLORTERM", colorterm, 1); else unsetenv("COLORTERM");
    std::fflush(stdout);
    saved_in_ = dup(STDIN_FILENO);
    saved_out_ = dup(STDOUT_FILENO);
    dup2(slave_, STDIN_FILENO);
    dup2(slave_, STDOUT_FILENO);
    reader_ = std::thread([this] { Read(); });
    machine::terminal::Open(true);
    ok_ = true;
  }

  ~PtySession() { End(); }

  bool ok() const { return ok_; }

  // Closes the terminal side and gives the process its own descriptors back.
  void End() {
    if (!ok_) return;
    ok_ = false;
    machine::terminal::Close();
    Settle();
    std::fflush(stdout);
    dup2(saved_in_, STDIN_FILENO);
    dup2(saved_out_, STDOUT_FILENO);
    close(saved_in_);
    close(saved_out_);
    stop_ = true;
    reader_.join();
    close(slave_);
    close(master_);
    if (had_term_) setenv("TERM", old_term_.c_str(), 1); else unsetenv("TERM");
    unsetenv("COLORTERM");
  }

  // Waits until the terminal has been quiet for a while, then returns what
  // it received since the last call.
  std::string Take() {
    machine::terminal::Flush();
    Settle();
    std::lock_guard<std::mutex> lock(mutex_);
    std::string s;
    s.swap(received_);
    return s;
  }

  void Type(const std::string& bytes) {
    ssize_t r = write(master_, bytes.data(), bytes.size());
    (void)r;
  }

  void Resize(int cols, int rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ioctl(master_, TIOCSWINSZ, &ws);
    kill(getpid(), SIGWINCH);
  }

 private:
  void Settle() {
    using namespace std::chrono;
    auto quiet_since = steady_clock::now();
    size_t seen = total_.load();
    while (steady_clock::now() - quiet_since < milliseconds(30)) {
      std::this_thread::sleep_for(milliseconds(2));
      if (total_.load() != seen) {
        seen = total_.load();
        quiet_since = steady_clock::now();
      }
    }
  }

  void Read() {
    char buf[4096];
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 5) <= 0) continue;
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      received_.append(buf, static_cast<size_t>(n));
      total_ += static_cast<size_t>(n);
    }
  }

  int master_ = -1, slave_ = -1;
  int saved_in_ = -1, saved_out_ = -1;
  bool ok_ = false;
  bool had_term_ = false;
  std::string old_term_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> total_{0};
  std::mutex mutex_;
  std::string received_;
};

}  // namespace termtest
