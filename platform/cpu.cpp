// Processor model of the virtual PC.
//
// One lock, the processor, is held by the program's thread while it runs the
// program. A device thread (the timer) that wants an interrupt served raises
// the request flag and then takes the processor: the program's thread, at its
// next interruptible point (InterruptPoint(), called on entry by every pc.h
// service), sees the flag, gives the processor up and waits (atomic wait, no
// spinning) until the handler has run, then takes it back. While the program's
// thread is idle (IdleScope) the processor is free and the device thread just
// takes it. So the program's plain globals are only ever touched by the
// thread holding the processor: a handler is one unit with respect to the
// program, as an interrupt is.
//
// InterruptPoint() does nothing on any other thread (inside a handler, on a
// device thread, in a test that has not booted the machine) and inside an
// IdleScope.
//
// Under the fast clock (clock.h) there is no tick thread: InterruptPoint()
// charges the call's virtual time and runs every tick that has fallen due
// itself, on the program's thread with the processor held, as an interrupt:
// for the handler's run the thread is not the program's thread, so the
// handler's own service calls are no interruptible points.
//
// Ctrl-Break: RequestBreak(sig) may be called from any thread. The program's
// thread, at its next InterruptPoint(), clears the request, runs the handler
// on vector 23h if the program installed one (once: a break inside it is not
// taken again) and then ends the process with 128 + sig, the machine shut
// down in order. BreakFd() is an eventfd that is readable while a break is
// pending, so waits on descriptors wake for it.
#include "platform/cpu.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/devices.h"
#include "platform/pc.h"

namespace {

std::mutex processor;
std::atomic<uint32_t> irq_requested{0};
std::atomic<uint32_t> irq_served{0};

thread_local bool program_thread = false;
thread_local int idle_depth = 0;

std::atomic<int> break_signal{0};
// Set by the program's thread when it takes a break; read by the signal
// thread to tell a program that is ending from one that is stuck.
std::atomic<bool> break_taken{false};

int EventFd() {
  static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

void DrainBreakFd() {
  uint64_t count = 0;
  while (read(EventFd(), &count, sizeof count) < 0 && errno == EINTR) {
  }
}

void TakeBreak() {
  break_taken.store(true);
  int sig = break_signal.exchange(0);
  DrainBreakFd();
  if (INTERRUPT_HANDLER handler = GetVect(0x23)) handler();
  machine::ExitAfterBreak(sig);
}

}  // namespace

namespace machine {

void InterruptPoint() {
  if (!program_thread || idle_depth > 0) return;
  if (machine::ClockFast()) {
    ClockCharge();
    if (TimerNextDueNs() <= ClockNs()) {
      program_thread = false;
      TimerRunDue();
      program_thread = true;
    }
  } else if (irq_requested.load(std::memory_order_acquire) != 0) {
    uint32_t seen = irq_served.load(std::memory_order_acquire);
    processor.unlock();
    irq_served.wait(seen, std::memory_order_acquire);
    processor.lock();
  }
  if (!break_taken.load(std::memory_order_relaxed) && break_signal.load(std::memory_order_acquire) != 0) TakeBreak();
}

IdleScope::IdleScope() {
  if (program_thread && idle_depth++ == 0) processor.unlock();
}

IdleScope::~IdleScope() {
  if (program_thread && --idle_depth == 0) processor.lock();
}

void RequestBreak(int sig) {
  if (sig <= 0) sig = 2;
  int expected = 0;
  break_signal.compare_exchange_strong(expected, sig);
  uint64_t one = 1;
  while (write(EventFd(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

int BreakFd() { return EventFd(); }

void TakeCpu() {
  if (program_thread) return;
  processor.lock();
  program_thread = true;
  idle_depth = 0;
  break_taken.store(false);
}

void LeaveCpu() {
  if (!program_thread) return;
  program_thread = false;
  if (idle_depth == 0) processor.unlock();
  idle_depth = 0;
}

bool IsProgramThread() { return program_thread && idle_depth == 0; }

namespace {

// With the processor taken for an interrupt: runs `body`, gives the
// processor back and lets the program's thread go on.
void Serve(void (*body)()) {
  irq_requested.store(0, std::memory_order_relaxed);
  body();
  processor.unlock();
  irq_served.fetch_add(1, std::memory_order_release);
  irq_served.notify_all();
}

}  // namespace

void RunAsInterrupt(void (*body)()) {
  irq_requested.store(1, std::memory_order_release);
  processor.lock();
  Serve(body);
}

bool RunAsInterruptWithin(void (*body)(), int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    irq_requested.store(1, std::memory_order_release);
    if (processor.try_lock()) break;
    if (std::chrono::steady_clock::now() >= until) {
      irq_requested.store(0, std::memory_order_relaxed);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  Serve(body);
  return true;
}

bool BreakPending() { return break_signal.load() != 0; }

bool BreakTaken() { return break_taken.load(); }

void ClearBreak() {
  break_signal.store(0);
  DrainBreakFd();
}

}  // namespace machine
