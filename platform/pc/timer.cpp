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
// Under the fast clock (clock.h) there is no thread: the same schedule runs
// on virtual time, and the program's thread runs each tick that has fallen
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

// Divisor in the low 17 bits, a change count above: one word, so the tick
// thread sees a divisor and its change together.
std::atomic<uint64_t> program_word{65536};

// Port state, touched with the processor held.
uint8_t access_mode = 3;
bool high_next = false;
uint8_t low_written = 0;
bool latched = false;
uint16_t latch_value = 0;
bool read_high_next = false;

uint32_t bios_ticks = 0;
uint64_t due_ns = 0;  // written by the tick thread with the processor held
std::atomic<uint64_t> schedule_start_ns{0};

std::atomic<bool> stop_requested{false};

// The schedule on the fast clock, kept by the program's thread.
bool fast_running = false;
uint64_t fast_word = 0;
uint32_t fast_divisor = 65536;
uint64_t fast_start = 0;
uint64_t fast_n = 0;
void (*fast_tick_observer)() = nullptr;
// Never destroyed: a program that ends with exit() while the thread runs
// must not take the process down with std::terminate.
std::thread& tick_thread = *new std::thread;

void SleepUntil(uint64_t ns) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / kNsPerSecond);
  ts.tv_nsec = static_cast<long>(ns % kNsPerSecond);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

void SetDivisor(uint32_t value) {
  uint32_t divisor = value == 0 ? 65536 : value;
  uint64_t old = program_word.load();
  uint64_t word = (((old >> 17) + 1) << 17) | divisor;
  program_word.store(word);
}

// The time line of the schedule: CLOCK_MONOTONIC, or the fast clock's time.
uint64_t TimelineNs() { return machine::ClockFast() ? machine::ClockNs() : machine::MonotonicNs(); }

uint16_t CurrentCount() {
  uint32_t divisor = machine::TimerDivisor();
  uint64_t start = schedule_start_ns.load();
  uint64_t now = TimelineNs();
  uint64_t elapsed = now > start ? now - start : 0;
  // Counts elapsed since the start, modulo the divisor.
  uint64_t counts = (elapsed / kNsPerSecond) * kPitHz + (elapsed % kNsPerSecond) * kPitHz / kNsPerSecond;
  return static_cast<uint16_t>(divisor - counts % divisor);
}

void WriteMode(uint8_t value) {
  if ((value >> 6) != 0) return;  // counters 1 and 2, read-back
  uint8_t access = (value >> 4) & 3;
  if (access == 0) {
    latch_value = CurrentCount();
    latched = true;
    read_high_next = false;
    return;
  }
  access_mode = access;
  high_next = false;
  read_high_next = false;
}

void WriteCounter(uint8_t value) {
  switch (access_mode) {
    case 1:
      SetDivisor(value);
      break;
    case 2:
      SetDivisor(static_cast<uint32_t>(value) << 8);
      break;
    default:
      if (!high_next) {
        low_written = value;
        high_next = true;
      } else {
        high_next = false;
        SetDivisor(static_cast<uint32_t>(value) << 8 | low_written);
      }
  }
}

uint8_t ReadCounter() {
  uint16_t count = latched ? latch_value : CurrentCount();
  uint8_t result;
  if (access_mode == 1) {
    result = static_cast<uint8_t>(count);
    latched = false;
  } else if (access_mode == 2) {
    result = static_cast<uint8_t>(count >> 8);
    latched = false;
  } else if (!read_high_next) {
    result = static_cast<uint8_t>(count);
    read_high_next = true;
  } else {
    result = static_cast<uint8_t>(count >> 8);
    read_high_next = false;
    latched = false;
  }
  return result;
}

void BiosTimerHandler() { ++bios_ticks; }

void TickBody() {
  if (stop_requested.load(std::memory_order_relaxed)) return;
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
  uint64_t word = program_word.load();
  uint32_t divisor = static_cast<uint32_t>(word & 0x1FFFF);
  // The schedule starts at the boot, machine time 0, as on the fast clock.
  uint64_t start = machine::ClockEpochMonotonicNs();
  schedule_start_ns.store(start);
  uint64_t n = 0;  // ticks run in this schedule
  while (!stop_requested.load()) {
    uint64_t now_word = program_word.load();
    if (now_word != word) {
      start += machine::TimerTickNs(n, divisor);  // the last tick
      word = now_word;
      divisor = static_cast<uint32_t>(word & 0x1FFFF);
      n = 0;
      schedule_start_ns.store(start);
    }
    uint64_t due = start + machine::TimerTickNs(n + 1, divisor);
    uint64_t now = machine::MonotonicNs();
    if (now < due) {
      SleepUntil(due - now > kMaxSleepNs ? now + kMaxSleepNs : due);
      continue;
    }
    if (now - due > kResyncNs) {
      start = now;
      n = 0;
      due = now;
      schedule_start_ns.store(start);
    } else {
      ++n;
    }
    due_ns = due;
    machine::TickTime tick_time(due - machine::ClockEpochMonotonicNs());
    machine::RunAsInterrupt(TickBody);
  }
}

// Fast clock: a new divisor starts a new schedule at the last tick.
void FastFollowDivisor() {
  uint64_t word = program_word.load();
  if (word == fast_word) return;
  fast_start += machine::TimerTickNs(fast_n, fast_divisor);
  fast_word = word;
  fast_divisor = static_cast<uint32_t>(word & 0x1FFFF);
  fast_n = 0;
  schedule_start_ns.store(fast_start);
}

}  // namespace

namespace machine {

uint64_t TimerTickNs(uint64_t n, uint32_t divisor) {
  uint64_t counts = n * divisor;
  return counts / kPitHz * kNsPerSecond + counts % kPitHz * kNsPerSecond / kPitHz;
}

void TimerAttach() {
  program_word.store(((program_word.load() >> 17) + 1) << 17 | 65536);
  access_mode = 3;
  high_next = false;
  latched = false;
  read_high_next = false;
  bios_ticks = 0;
  MapPort(0x43, {}, [](uint16_t, uint8_t v) { WriteMode(v); });
  MapPort(0x40, [](uint16_t) { return ReadCounter(); }, [](uint16_t, uint8_t v) { WriteCounter(v); });
  SetVect(8, BiosTimerHandler);
}

void TimerStart() {
  if (ClockFast()) {
    stop_requested.store(false);
    fast_running = true;
    fast_word = program_word.load();
    fast_divisor = static_cast<uint32_t>(fast_word & 0x1FFFF);
    fast_start = 0;  // the boot, as on the real clock
    fast_n = 0;
    schedule_start_ns.store(fast_start);
    return;
  }
  if (tick_thread.joinable()) return;
  stop_requested.store(false);
  tick_thread = std::thread(TickThread);
}

void TimerStop() {
  fast_running = false;
  if (!tick_thread.joinable()) return;
  stop_requested.store(true);
  IdleScope idle;  // a tick waiting for the processor gets it and ends
  tick_thread.join();
}

uint32_t TimerBiosTicks() { return bios_ticks; }

uint32_t TimerDivisor() { return static_cast<uint32_t>(program_word.load() & 0x1FFFF); }

uint64_t TimerDueNs() { return due_ns; }

uint64_t TimerNextDueNs() {
  if (!fast_running) return UINT64_MAX;
  FastFollowDivisor();
  return fast_start + TimerTickNs(fast_n + 1, fast_divisor);
}

void TimerRunDue() {
  const uint64_t now = ClockNs();
  while (fast_running) {
    const uint64_t due = TimerNextDueNs();
    if (due > now) break;
    ++fast_n;
    due_ns = due;
    TickTime tick_time(due);
    TickBody();
    if (fast_tick_observer != nullptr) fast_tick_observer();
  }
}

void TimerOnFastTick(void (*observer)()) { fast_tick_observer = observer; }

uint64_t TimerThreadCpuNs() {
  if (!tick_thread.joinable()) return 0;
  clockid_t clock;
  if (pthread_getcpuclockid(tick_thread.native_handle(), &clock) != 0) return 0;
  timespec ts;
  if (clock_gettime(clock, &ts) != 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * kNsPerSecond + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace machine
