// Processor model of the virtual PC.
//
// One lock, the processor, is held by the program's thread while it runs the
// program. A device thread (the timer) that wants an interrupt served raises
// the request count and then takes the processor: the program's thread, at its
// next interruptible point (InterruptPoint(), called on entry by every pc.h
// service), sees the count, gives the processor up and waits (atomic wait, no
// spinning) until the handler has run (or a wait for the processor that has a
// time limit gave up), then takes it back; on either clock. While the program's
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
#include "platform/pc/cpu.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/pc/clock.h"
#include "platform/pc/devices.h"
#include "platform/pc.h"

namespace {

// The processor and the requests for it, shared by every thread.
struct Processor {
  std::mutex lock;
  // Device threads waiting for the processor to run an interrupt.
  std::atomic<uint32_t> irq_requested{0};
  // Counts the ends of those waits (served or given up), for the program's
  // thread that gave the processor up to wait for one.
  std::atomic<uint32_t> irq_served{0};
  std::atomic<int> break_signal{0};
  // Set by the program's thread when it takes a break; read by the signal
  // thread to tell a program that is ending from one that is stuck.
  std::atomic<bool> break_taken{false};
  // The orderly end after a break; the machine sets it at boot
  // (SetBreakExit). Without one, the process just ends.
  void (*break_exit)(int) = nullptr;
};
Processor cpu;

// Which thread runs the program, and how deep it is in idle scopes.
thread_local bool program_thread = false;
thread_local int idle_depth = 0;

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
  cpu.break_taken.store(true);
  int sig = cpu.break_signal.exchange(0);
  DrainBreakFd();
  if (INTERRUPT_HANDLER handler = GetVect(0x23)) handler();
  if (cpu.break_exit != nullptr) cpu.break_exit(sig);
  _exit(128 + sig);
}

}  // namespace

namespace machine {

void SetBreakExit(void (*exit)(int)) { cpu.break_exit = exit; }

void InterruptPoint() {
  if (!program_thread || idle_depth > 0) return;
  if (machine::ClockFast()) {
    ClockCharge();
    if (TimerNextDueNs() <= ClockNs()) {
      program_thread = false;
      TimerRunDue();
      program_thread = true;
    }
  }
  // (Served read first: a wait that ends between the two reads has lowered
  // the request count already, or ends the wait below at once.)
  const uint32_t seen = cpu.irq_served.load(std::memory_order_acquire);
  if (cpu.irq_requested.load(std::memory_order_acquire) != 0) {
    cpu.lock.unlock();
    cpu.irq_served.wait(seen, std::memory_order_acquire);
    cpu.lock.lock();
  }
  if (!cpu.break_taken.load(std::memory_order_relaxed) && cpu.break_signal.load(std::memory_order_acquire) != 0) TakeBreak();
}

IdleScope::IdleScope() {
  if (program_thread && idle_depth++ == 0) cpu.lock.unlock();
}

IdleScope::~IdleScope() {
  if (program_thread && --idle_depth == 0) cpu.lock.lock();
}

void RequestBreak(int sig) {
  if (sig <= 0) sig = 2;
  int expected = 0;
  cpu.break_signal.compare_exchange_strong(expected, sig);
  uint64_t one = 1;
  while (write(EventFd(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

int BreakFd() { return EventFd(); }

void TakeCpu() {
  if (program_thread) return;
  cpu.lock.lock();
  program_thread = true;
  idle_depth = 0;
  cpu.break_taken.store(false);
}

void LeaveCpu() {
  if (!program_thread) return;
  program_thread = false;
  if (idle_depth == 0) cpu.lock.unlock();
  idle_depth = 0;
}

bool IsProgramThread() { return program_thread && idle_depth == 0; }

namespace {

// A device thread's wait for the processor has ended: the program's thread,
// if it gave the processor up for it, may take it back.
void EndRequest() {
  cpu.irq_requested.fetch_sub(1, std::memory_order_relaxed);
}
void LetProgramGoOn() {
  cpu.irq_served.fetch_add(1, std::memory_order_release);
  cpu.irq_served.notify_all();
}

}  // namespace

void RunAsInterrupt(void (*body)()) {
  cpu.irq_requested.fetch_add(1, std::memory_order_release);
  cpu.lock.lock();
  EndRequest();
  body();
  cpu.lock.unlock();
  LetProgramGoOn();
}

bool RunAsInterruptWithin(void (*body)(), int ms) {
  cpu.irq_requested.fetch_add(1, std::memory_order_release);
  // (try_lock in steps rather than a timed mutex: ThreadSanitizer does not
  // see pthread_mutex_clocklock.)
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  bool taken = cpu.lock.try_lock();
  while (!taken && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    taken = cpu.lock.try_lock();
  }
  EndRequest();
  if (taken) {
    body();
    cpu.lock.unlock();
  }
  LetProgramGoOn();
  return taken;
}

bool BreakPending() { return cpu.break_signal.load() != 0; }

bool BreakTaken() { return cpu.break_taken.load(); }

void ClearBreak() {
  cpu.break_signal.store(0);
  DrainBreakFd();
}

}  // namespace machine
