// Programmable interval timer, counter 0, and the timer interrupt (vector 8).
//
// Ports:
//   0x43 (write)  mode byte. Bits 7-6 select the counter (only counter 0 is
//                 modelled; bytes for counters 1 and 2 and the read-back
//                 command are ignored), bits 5-4 the access: 00 latches the
//                 current count for reading, 01 low byte only, 10 high byte
//                 only, 11 low byte then high byte. The counting mode (bits
//                 3-1) is not modelled: counter 0 always interrupts
//                 periodically, as in the rate generator and square wave modes
//                 the BIOS and programs use.
//   0x40 (write)  the divisor, in the access order set by the last mode byte;
//                 it takes effect when complete. 0 means 65536.
//   0x40 (read)   the latched count (or the running count), in the same order.
// At boot the divisor is 65536 (the BIOS rate, 18.2 Hz) and the machine's own
// handler is on vector 8: it counts ticks like the BIOS tick count, so a
// handler that chains always finds a previous one.
//
// The tick thread. Tick n of a schedule is due at start + n * divisor /
// 1193180 s, computed in integer nanoseconds from the start of the schedule,
// so no error accumulates. The first schedule starts at the machine's boot
// (ClockNs() 0). A new divisor starts a new schedule at the last
// tick. Each tick takes the processor as an interrupt (cpu.cpp), calls the
// handler that is on vector 8 now and gives the processor back. A tick that is
// late by more than 100 ms (the process was stopped, the host overloaded)
// starts the schedule afresh instead of catching up in a burst. The thread
// sleeps with clock_nanosleep(TIMER_ABSTIME) on CLOCK_MONOTONIC, at most 10 ms
// at a time so that a new divisor or a stop is seen soon; it asks for real-time
// priority (SCHED_FIFO), else a better nice value, and the least timer slack,
// and does without when the system refuses.
//
// Under the fast clock (clock.h) there is no thread: the same schedule
// (Schedule below, one for both clocks) runs on virtual time, and the program's thread runs each tick that has fallen
// due at its next interruptible point (cpu.cpp); no tick is ever late there.
// Under both clocks a tick's handler sees its due time as the machine's time
// (ClockNs()).
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <thread>

#include "platform/pc/bus.h"
#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/devices.h"
#include "platform/pc.h"

namespace {

constexpr uint64_t kPitHz = 1193180;
constexpr uint64_t kNsPerSecond = 1000000000;
constexpr uint64_t kMaxSleepNs = 10000000;   // 10 ms
constexpr uint64_t kResyncNs = 100000000;    // 100 ms
constexpr uint32_t kBiosDivisor = 65536;

// A schedule of ticks: tick n is due at start + n * divisor / 1193180 s.
// `word` is the program word (divisor and change count) it follows. Used by
// the tick thread on CLOCK_MONOTONIC and by the program's thread on the fast
// clock's time.
struct Schedule {
  uint64_t word = kBiosDivisor;
  uint32_t divisor = kBiosDivisor;
  uint64_t start = 0;
  uint64_t n = 0;  // ticks run in this schedule

  void Begin(uint64_t program_word, uint64_t at) {
    word = program_word;
    divisor = static_cast<uint32_t>(word & 0x1FFFF);
    start = at;
    n = 0;
  }
  // A new divisor starts a new schedule at the last tick; true when it did.
  bool Follow(uint64_t program_word) {
    if (program_word == word) return false;
    Begin(program_word, start + machine::TimerTickNs(n, divisor));
    return true;
  }
  uint64_t NextDue() const { return start + machine::TimerTickNs(n + 1, divisor); }
};

// The port state (touched with the processor held).
struct Ports {
  uint8_t access_mode = 3;
  bool high_next = false;
  uint8_t low_written = 0;
  bool latched = false;
  uint16_t latch_value = 0;
  bool read_high_next = false;
};

struct Timer {
  // Divisor in the low 17 bits, a change count above: one word, so the tick
  // thread sees a divisor and its change together.
  std::atomic<uint64_t> program_word{kBiosDivisor};
  Ports ports;
  uint32_t bios_ticks = 0;
  uint64_t due_ns = 0;  // written with the processor held
  // The start of the schedule in force, for reading the count.
  std::atomic<uint64_t> schedule_start_ns{0};
  std::atomic<bool> stop_requested{false};
  // The schedule on the fast clock, kept by the program's thread.
  bool fast_running = false;
  Schedule fast;
  void (*fast_tick_observer)() = nullptr;
  // Never destroyed: a program that ends with exit() while the thread runs
  // must not take the process down with std::terminate.
  std::thread& thread = *new std::thread;

  // The state of a boot: the BIOS divisor (a new change count, so that a
  // schedule of the last boot sees the change), nothing latched, no ticks.
  void Reset() {
    program_word.store(((program_word.load() >> 17) + 1) << 17 | kBiosDivisor);
    ports = Ports{};
    bios_ticks = 0;
    due_ns = 0;
    schedule_start_ns.store(0);
    fast_running = false;
    fast = Schedule{};
    fast_tick_observer = nullptr;
  }
};
Timer timer;

void SleepUntil(uint64_t ns) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / kNsPerSecond);
  ts.tv_nsec = static_cast<long>(ns % kNsPerSecond);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

void SetDivisor(uint32_t value) {
  uint32_t divisor = value == 0 ? kBiosDivisor : value;
  uint64_t old = timer.program_word.load();
  uint64_t word = (((old >> 17) + 1) << 17) | divisor;
  timer.program_word.store(word);
}

// The time line of the schedule: CLOCK_MONOTONIC, or the fast clock's time.
uint64_t TimelineNs() { return machine::ClockFast() ? machine::ClockNs() : machine::MonotonicNs(); }

uint16_t CurrentCount() {
  uint32_t divisor = machine::TimerDivisor();
  uint64_t start = timer.schedule_start_ns.load();
  uint64_t now = TimelineNs();
  uint64_t elapsed = now > start ? now - start : 0;
  // Counts elapsed since the start, modulo the divisor.
  uint64_t counts = (elapsed / kNsPerSecond) * kPitHz + (elapsed % kNsPerSecond) * kPitHz / kNsPerSecond;
  return static_cast<uint16_t>(divisor - counts % divisor);
}

void WriteMode(uint8_t value) {
  Ports& p = timer.ports;
  if ((value >> 6) != 0) return;  // counters 1 and 2, read-back
  uint8_t access = (value >> 4) & 3;
  if (access == 0) {
    p.latch_value = CurrentCount();
    p.latched = true;
    p.read_high_next = false;
    return;
  }
  p.access_mode = access;
  p.high_next = false;
  p.read_high_next = false;
}

void WriteCounter(uint8_t value) {
  Ports& p = timer.ports;
  switch (p.access_mode) {
    case 1:
      SetDivisor(value);
      break;
    case 2:
      SetDivisor(static_cast<uint32_t>(value) << 8);
      break;
    default:
      if (!p.high_next) {
        p.low_written = value;
        p.high_next = true;
      } else {
        p.high_next = false;
        SetDivisor(static_cast<uint32_t>(value) << 8 | p.low_written);
      }
  }
}

uint8_t ReadCounter() {
  Ports& p = timer.ports;
  uint16_t count = p.latched ? p.latch_value : CurrentCount();
  uint8_t result;
  if (p.access_mode == 1) {
    result = static_cast<uint8_t>(count);
    p.latched = false;
  } else if (p.access_mode == 2) {
    result = static_cast<uint8_t>(count >> 8);
    p.latched = false;
  } else if (!p.read_high_next) {
    result = static_cast<uint8_t>(count);
    p.read_high_next = true;
  } else {
    result = static_cast<uint8_t>(count >> 8);
    p.read_high_next = false;
    p.latched = false;
  }
  return result;
}

void BiosTimerHandler() { ++timer.bios_ticks; }

void TickBody() {
  if (timer.stop_requested.load(std::memory_order_relaxed)) return;
  if (INTERRUPT_HANDLER handler = GetVect(8)) handler();
}

void RaisePriority() {
  sched_param param{};
  param.sched_priority = 10;
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) {
    auto tid = static_cast<id_t>(syscall(SYS_gettid));
    (void)setpriority(PRIO_PROCESS, tid, -10);
  }
  (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

void TickThread() {
  RaisePriority();
  // The schedule starts at the boot, machine time 0, as on the fast clock.
  Schedule s;
  s.Begin(timer.program_word.load(), machine::ClockEpochMonotonicNs());
  timer.schedule_start_ns.store(s.start);
  while (!timer.stop_requested.load()) {
    if (s.Follow(timer.program_word.load())) timer.schedule_start_ns.store(s.start);
    uint64_t due = s.NextDue();
    uint64_t now = machine::MonotonicNs();
    if (now < due) {
      SleepUntil(due - now > kMaxSleepNs ? now + kMaxSleepNs : due);
      continue;
    }
    if (now - due > kResyncNs) {
      s.Begin(s.word, now);
      due = now;
      timer.schedule_start_ns.store(s.start);
    } else {
      ++s.n;
    }
    timer.due_ns = due;
    machine::TickTime tick_time(due - machine::ClockEpochMonotonicNs());
    machine::RunAsInterrupt(TickBody);
  }
}

}  // namespace

namespace machine {

uint64_t TimerTickNs(uint64_t n, uint32_t divisor) {
  uint64_t counts = n * divisor;
  return counts / kPitHz * kNsPerSecond + counts % kPitHz * kNsPerSecond / kPitHz;
}

void TimerAttach() {
  timer.Reset();
  MapPort(0x43, {}, [](uint16_t, uint8_t v) { WriteMode(v); });
  MapPort(0x40, [](uint16_t) { return ReadCounter(); }, [](uint16_t, uint8_t v) { WriteCounter(v); });
  SetVect(8, BiosTimerHandler);
}

void TimerStart() {
  if (ClockFast()) {
    timer.stop_requested.store(false);
    timer.fast_running = true;
    timer.fast.Begin(timer.program_word.load(), 0);  // the boot, as on the real clock
    timer.schedule_start_ns.store(timer.fast.start);
    return;
  }
  if (timer.thread.joinable()) return;
  timer.stop_requested.store(false);
  timer.thread = std::thread(TickThread);
}

void TimerStop() {
  timer.fast_running = false;
  if (!timer.thread.joinable()) return;
  timer.stop_requested.store(true);
  IdleScope idle;  // a tick waiting for the processor gets it and ends
  timer.thread.join();
}

uint32_t TimerBiosTicks() { return timer.bios_ticks; }

uint32_t TimerDivisor() { return static_cast<uint32_t>(timer.program_word.load() & 0x1FFFF); }

uint64_t TimerDueNs() { return timer.due_ns; }

uint64_t TimerNextDueNs() {
  if (!timer.fast_running) return UINT64_MAX;
  if (timer.fast.Follow(timer.program_word.load())) timer.schedule_start_ns.store(timer.fast.start);
  return timer.fast.NextDue();
}

void TimerRunDue() {
  const uint64_t now = ClockNs();
  while (timer.fast_running) {
    const uint64_t due = TimerNextDueNs();
    if (due > now) break;
    ++timer.fast.n;
    timer.due_ns = due;
    TickTime tick_time(due);
    TickBody();
    if (timer.fast_tick_observer != nullptr) timer.fast_tick_observer();
  }
}

void TimerOnFastTick(void (*observer)()) { timer.fast_tick_observer = observer; }

uint64_t TimerThreadCpuNs() {
  if (!timer.thread.joinable()) return 0;
  clockid_t clock;
  if (pthread_getcpuclockid(timer.thread.native_handle(), &clock) != 0) return 0;
  timespec ts;
  if (clock_gettime(clock, &ts) != 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * kNsPerSecond + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace machine
