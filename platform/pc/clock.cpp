// The machine's clock (see clock.h): the real clock reads CLOCK_MONOTONIC
// from the boot; the fast clock is a count of virtual nanoseconds that only
// the program's thread moves, and that any thread may read.
#include "platform/pc/clock.h"

#include <time.h>

#include <atomic>

#include "platform/pc/cpu.h"
#include "platform/pc/devices.h"

namespace {

constexpr uint64_t kNsPerSecond = 1000000000;
// What one service call costs on the fast clock: about one port access on
// the ISA bus. Enough for any polling loop to move time on.
constexpr uint64_t kCallNs = 1000;

// Set at the boot (ClockBoot); read by any thread.
struct MachineClock {
  std::atomic<int> kind{static_cast<int>(machine::ClockKind::kReal)};
  std::atomic<uint64_t> epoch_ns{0};
  std::atomic<uint64_t> virtual_ns{0};
};
MachineClock machine_clock;

thread_local bool in_tick = false;
thread_local uint64_t tick_due_ns = 0;

}  // namespace

namespace machine {

uint64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * kNsPerSecond + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t ClockNs() {
  if (in_tick) return tick_due_ns;
  if (machine_clock.kind.load(std::memory_order_relaxed) == static_cast<int>(ClockKind::kFast))
    return machine_clock.virtual_ns.load(std::memory_order_acquire);
  const uint64_t now = MonotonicNs();
  const uint64_t epoch = machine_clock.epoch_ns.load(std::memory_order_relaxed);
  return now > epoch ? now - epoch : 0;
}

void ClockBoot(ClockKind k) {
  machine_clock.kind.store(static_cast<int>(k));
  machine_clock.epoch_ns.store(MonotonicNs());
  machine_clock.virtual_ns.store(0);
}

ClockKind Clock() { return static_cast<ClockKind>(machine_clock.kind.load(std::memory_order_relaxed)); }

uint64_t ClockEpochMonotonicNs() { return machine_clock.epoch_ns.load(std::memory_order_relaxed); }

void ClockCharge() { machine_clock.virtual_ns.store(machine_clock.virtual_ns.load(std::memory_order_relaxed) + kCallNs, std::memory_order_release); }

void ClockSkipTo(uint64_t until_ns) {
  if (!ClockFast()) return;
  const uint64_t now = machine_clock.virtual_ns.load(std::memory_order_relaxed);
  uint64_t to = until_ns;
  const uint64_t due = TimerNextDueNs();
  if (due < to) to = due;
  if (to > now) machine_clock.virtual_ns.store(to, std::memory_order_release);
}

bool ClockPause(uint64_t ns) {
  if (!ClockFast()) return false;
  const uint64_t until = machine_clock.virtual_ns.load(std::memory_order_relaxed) + ns;
  for (;;) {
    const uint64_t before = machine_clock.virtual_ns.load(std::memory_order_relaxed);
    if (before >= until || BreakPending()) break;
    ClockSkipTo(until);
    InterruptPoint();  // runs the tick that fell due
    // Off the program's thread (no tick can run here) time may stand still.
    if (machine_clock.virtual_ns.load(std::memory_order_relaxed) == before) break;
  }
  return true;
}

TickTime::TickTime(uint64_t due_ns) : outer_(in_tick), saved_(tick_due_ns) {
  in_tick = true;
  tick_due_ns = due_ns;
}

TickTime::~TickTime() {
  in_tick = outer_;
  tick_due_ns = saved_;
}

}  // namespace machine
