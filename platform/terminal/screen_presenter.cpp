// Presenter of the text page on a terminal, with ncurses.
//
// When standard output is a terminal, the page and the cursor are shown on it
// (its alternate screen where the terminal has one): characters as the
// Unicode glyphs of code page 437, the 16 colours as the VGA palette in the
// nearest colours of the terminal (exact with a direct-colour terminfo, which
// a terminal that announces 24-bit colour with COLORTERM gets where its entry
// has a -direct variant, the xterm-256 cube and grey ramp on 256-colour
// terminals, the terminal's 16 or 8 colours otherwise, with bold for bright
// foregrounds on 8, reverse video without colours). Only the cells that
// changed since the last time are sent, and the cursor when it moved or
// changed its shape.
//
// The terminal never holds the program up: a thread of the presenter's own
// owns ncurses and does every write to the terminal (and reads the keys when
// ncurses reads the input). PresenterShow() hands it a copy of the page and
// the cursor and returns; while the terminal does not take output, the
// thread waits in its write and newer copies replace the one not yet sent,
// so the terminal gets the newest screen as soon as it reads again.
//
// Job control: PresenterGiveBack() has the thread give the terminal back to
// the shell (its normal screen and modes) and draw nothing until
// PresenterTakeBack(), which repaints the whole screen.
//
// A window of 80 x 24 shows the page without its bottom row; a smaller one
// shows one line asking for a bigger one until it grows. PresenterStop()
// sends the last screen, leaves the terminal as it was (its normal screen)
// and prints the last page's text there as plain lines, so that the
// program's last messages stay on view above the prompt. When the program
// cleared the page on its way out, that is the text of the page as it was
// last shown or written to by standard output before it was cleared. After
// a break (the program is ending on a signal) the stop waits at most 0.3 s
// for a terminal that does not read: then it restores the terminal's modes
// (and writes the strings that leave the program's screen, if the terminal
// takes them at once) without the last screen and its text.
//
// The parts: curses_open.cpp opens ncurses on the terminal, curses_draw.cpp
// and curses_colours.cpp draw a frame, page_text.cpp makes the text left at
// the end; this file is the presenter's thread and what the program's thread
// hands it.
// curses.h declares a getch of its own; the console's is the one of pc.h.
#define NCURSES_NOMACROS
#define getch curses_getch
#include <curses.h>
#undef getch
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/pc.h"
#include "platform/pc/devices.h"
#include "platform/terminal/curses_screen.h"
#include "platform/terminal/term_internal.h"

namespace {

namespace curses = machine::terminal::curses;
using curses::Frame;
using curses::kPageBytes;

struct Presenter {
  std::atomic<bool> active{false};
  // The presenter's thread: it owns ncurses while it runs, takes the newest
  // posted frame when the terminal has taken the last one, and reads the
  // keys when ncurses reads the input.
  std::thread thread;
  int wake_fd = -1;  // eventfd: a frame was posted, or stop (-1 once closed)
  std::mutex mutex;  // guards posted, the generations, stopping, job and wake_fd
  std::condition_variable drawn;
  Frame posted;
  uint64_t posted_generation = 0;
  uint64_t drawn_generation = 0;
  bool stopping = false;
  bool ended = false;  // the thread has left its loop
  // Job control: asked to give the terminal back, given back, asked to
  // take it again.
  enum class Job { kRunning, kGiveBack, kGivenBack, kTakeBack } job = Job::kRunning;
  // The terminal is the shell's (given back, not yet taken again): read by
  // the crash path, which then leaves it alone.
  std::atomic<bool> given_back{false};
  // Crash path: `halted` stops the thread's output for good; `busy` is set
  // while it may write to the terminal (both seq_cst, so that the restore
  // waits for an update under way and no update starts after it).
  std::atomic<bool> halted{false};
  std::atomic<bool> busy{false};
  // The main thread's copy of what it posted last (touched by it alone).
  Frame last_posted;
  bool posted_any = false;
  // What the thread draws from (touched by it alone).
  Frame current;
  // The page as it was when it last held text (main thread), and the text
  // to leave on the terminal at the end (handed over with `stopping`).
  std::array<uint8_t, kPageBytes> kept{};
  bool kept_any = false;
  std::string final_text;
};
Presenter pr;

// Wakes the presenter's thread (a frame, a stop or a job-control request).
void WakeThread() {
  const uint64_t one = 1;
  while (write(pr.wake_fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void KeepText() {
  const uint8_t* page = VideoMemory();
  if (!curses::HasText(page)) return;
  std::memcpy(pr.kept.data(), page, kPageBytes);
  pr.kept_any = true;
}

// Posts the page and the cursor as they are now for the presenter's thread;
// a frame it has not taken yet is replaced (only the newest one matters).
void Post() {
  KeepText();
  const uint8_t* page = VideoMemory();
  const machine::terminal::BiosCursor& c = machine::terminal::Cursor();
  const machine::terminal::BiosCursor& p = pr.last_posted.cursor;
  if (pr.posted_any && c.row == p.row && c.col == p.col && c.Hidden() == p.Hidden() &&
      std::memcmp(page, pr.last_posted.page.data(), kPageBytes) == 0)
    return;
  std::memcpy(pr.last_posted.page.data(), page, kPageBytes);
  pr.last_posted.cursor = c;
  pr.posted_any = true;
  {
    std::lock_guard<std::mutex> lock(pr.mutex);
    pr.posted = pr.last_posted;
    ++pr.posted_generation;
  }
  WakeThread();
}

// Waits until the wake descriptor or (when ncurses reads the keys and the
// terminal has not hung up) the input is readable, or 100 ms have passed:
// resizes and the size check are noticed between waits.
void WaitForWork(bool* input_gone) {
  const bool input = curses::term.input && !*input_gone;
  pollfd fds[2] = {{pr.wake_fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  poll(fds, input ? 2 : 1, 100);
  if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) *input_gone = true;
  if (fds[0].revents & POLLIN) {
    uint64_t n;
    ssize_t r = read(pr.wake_fd, &n, sizeof n);
    (void)r;
  }
}

// Job control on the presenter's thread: gives the terminal back when asked
// (the normal screen and modes), takes it again when asked (all repainted).
// True while the terminal is the shell's and nothing is to be drawn (also
// at the end: then only the last text is written).
bool FollowJob(Presenter::Job job, bool stop) {
  using Job = Presenter::Job;
  if (job == Job::kGiveBack) {
    if (!stop) {
      endwin();
      std::fflush(curses::term.out);
    }
    {
      std::lock_guard<std::mutex> lock(pr.mutex);
      if (pr.job == Job::kGiveBack) pr.job = Job::kGivenBack;
      job = pr.job;
      pr.given_back = !stop && job == Job::kGivenBack;
    }
    pr.drawn.notify_all();
    if (stop) return false;  // the end leaves the program's screen itself
  }
  if (job == Job::kGivenBack) return true;  // no drawing, no keys
  if (job == Job::kTakeBack) {
    {
      std::lock_guard<std::mutex> lock(pr.mutex);
      if (pr.job == Job::kTakeBack) pr.job = Job::kRunning;
      pr.given_back = false;
    }
    // What the terminal shows now is the shell's: repaint all (the next
    // update also sets the program's modes and its screen again).
    flushinp();
    curses::RepaintAll();
  }
  return false;
}

void PresenterLoop() {
  bool input_gone = false;  // the terminal hung up: no key will come
  for (;;) {
    WaitForWork(&input_gone);
    pr.busy = true;
    if (pr.halted) {
      pr.busy = false;
      break;
    }
    uint64_t generation;
    bool stop;
    Presenter::Job job;
    {
      std::lock_guard<std::mutex> lock(pr.mutex);
      if (pr.posted_generation != pr.drawn_generation) pr.current = pr.posted;
      generation = pr.posted_generation;
      stop = pr.stopping;
      job = pr.job;
    }
    const bool shells = FollowJob(job, stop);
    if (shells && !stop) {
      pr.busy = false;
      continue;
    }
    if (shells) {
      // The end while the terminal is the shell's (a stopped job killed):
      // its screen and modes are the shell's already; only the text.
      curses::EndGivenBack(pr.final_text);
    } else {
      if (curses::term.input) machine::terminal::CursesInputRead();
      curses::Draw(pr.current);
      if (stop) {
        curses::Draw(pr.current);
        curses::End(pr.final_text);
      }
    }
    pr.busy = false;
    {
      std::lock_guard<std::mutex> lock(pr.mutex);
      pr.drawn_generation = generation;
    }
    if (stop) {
      std::lock_guard<std::mutex> lock(pr.mutex);
      pr.ended = true;
    }
    pr.drawn.notify_all();
    if (stop) break;
  }
}

// How long the end after a break waits for the thread to send the last
// screen: a terminal that does not read holds it in its write.
constexpr auto kBreakPatience = std::chrono::milliseconds(300);

// Waits until the presenter's thread has ended; after a break for at most
// kBreakPatience. False when it is still writing then.
bool ThreadEnded() {
  std::unique_lock<std::mutex> lock(pr.mutex);
  if (!machine::BreakTaken()) {
    pr.drawn.wait(lock, [] { return pr.ended; });
    return true;
  }
  return pr.drawn.wait_for(lock, kBreakPatience, [] { return pr.ended; });
}

void StopCurses() {
  if (!pr.active) return;
  Post();
  {
    std::lock_guard<std::mutex> lock(pr.mutex);
    const uint8_t* page = VideoMemory();
    pr.final_text = curses::PageText(curses::HasText(page) || !pr.kept_any ? page : pr.kept.data());
    pr.stopping = true;
  }
  WakeThread();
  if (!ThreadEnded()) {
    // The program is ending after a break and the terminal takes nothing:
    // its modes are restored at once, and the thread, stuck in its write,
    // is left to the end of the process with ncurses and its streams.
    pr.halted = true;
    curses::EmergencyWrite();
    pr.thread.detach();
    pr.active = false;
    return;
  }
  pr.thread.join();
  if (curses::term.input) machine::terminal::CursesInputClose();
  curses::Close();
  int wake_fd;
  {
    std::lock_guard<std::mutex> lock(pr.mutex);
    wake_fd = pr.wake_fd;
    pr.wake_fd = -1;
  }
  close(wake_fd);
  pr.active = false;
}

}  // namespace

namespace machine::terminal {

bool CursesActive() { return pr.active; }

void ScreenResized() { curses::Resized(); }

bool PresenterStart(bool in_tty) {
  if (!curses::Open(in_tty)) return false;
  pr.active = true;
  pr.wake_fd = eventfd(0, EFD_CLOEXEC);
  pr.posted_any = false;
  pr.kept_any = false;
  pr.posted_generation = pr.drawn_generation = 0;
  pr.stopping = false;
  pr.ended = false;
  pr.job = Presenter::Job::kRunning;
  pr.given_back = false;
  pr.halted = false;
  pr.current = Frame{};
  std::memcpy(pr.current.page.data(), VideoMemory(), kPageBytes);
  pr.current.cursor = Cursor();
  if (in_tty) CursesInputOpen();
  pr.thread = std::thread(PresenterLoop);
  return true;
}

void PresenterShow() {
  if (pr.active) Post();
}

void PresenterPageWritten() {
  if (pr.active) KeepText();
}

void PresenterSync() {
  if (!pr.active) return;
  Post();
  std::unique_lock<std::mutex> lock(pr.mutex);
  pr.drawn.wait(lock, [] { return pr.drawn_generation == pr.posted_generation; });
}

void PresenterStop() { StopCurses(); }

bool PresenterGiveBack() {
  std::unique_lock<std::mutex> lock(pr.mutex);
  if (pr.wake_fd < 0 || pr.stopping) return false;
  pr.job = Presenter::Job::kGiveBack;
  WakeThread();
  // At most 0.2 s: a terminal that does not read holds the thread in its
  // write.
  pr.drawn.wait_for(lock, std::chrono::milliseconds(200), [] { return pr.job == Presenter::Job::kGivenBack; });
  return true;
}

void PresenterTakeBack() {
  std::lock_guard<std::mutex> lock(pr.mutex);
  if (pr.wake_fd < 0) return;
  pr.job = Presenter::Job::kTakeBack;
  WakeThread();
}

void PresenterEmergencyRestore() {
  if (pr.active && curses::term.tty_fd >= 0 && !pr.given_back) {
    // Lets an update under way end (for at most 0.2 s: the terminal may not
    // be reading) and keeps the thread from starting another.
    pr.halted = true;
    for (int i = 0; i < 200 && pr.busy; ++i) {
      const timespec ms{0, 1000000};
      nanosleep(&ms, nullptr);
    }
    curses::EmergencyWrite();
  }
}

}  // namespace machine::terminal
