// The machine's clock: the time every device and output of the virtual PC
// reads.
//
// Two clocks (--clock=real|fast, machine::Options::clock):
//   real  the host's monotonic clock: waits sleep, ticks come from the timer
//         thread.
//   fast  a virtual time of the machine's own. It stands still while the
//         program computes; every service call of pc.h costs 1 us of it, and
//         every wait of the program (a pause, a key wait with a timeout, the
//         retrace) moves it straight to the end of the wait or to the next
//         due timer tick, whichever comes first, instead of sleeping. Timer
//         ticks fall due by virtual time and run, as under the real clock, at
//         the program's interruptible points. The program cannot tell the two
//         apart except by how soon it is done; a run on the fast clock is the
//         same every time for the same input.
#pragma once

#include <cstdint>

namespace machine {

enum class ClockKind { kReal, kFast };

// Nanoseconds since the machine booted, on the machine's clock. Inside a
// timer tick (the vector 8 handler and everything it sends) it is that tick's
// due time, under both clocks, so the bytes a tick sends carry the same time
// under either clock; bytes the program sends between ticks carry the time
// they were sent. Read it where a byte is sent, not later in a writer thread.
// Safe from any thread, never blocks. Under the real clock a late tick's due
// time can lie before a byte sent just before the tick ran: keep the bytes'
// order and never let a time go back.
uint64_t ClockNs();

// ---- For the machine's own devices and services ------------------------------

// Selects the clock at boot and makes ClockNs() 0 from now.
void ClockBoot(ClockKind kind);
ClockKind Clock();
inline bool ClockFast() { return Clock() == ClockKind::kFast; }

// Fast clock, program's thread: the cost of one service call (called by
// InterruptPoint()).
void ClockCharge();
// Fast clock, program's thread: moves virtual time to `until_ns`, or to the
// next due tick when that comes first; never back. The tick itself runs at the
// next interruptible point. Does nothing under the real clock.
void ClockSkipTo(uint64_t until_ns);
// A pause of the program of `ns` (delay(), the idle call): under the fast
// clock runs the ticks that fall due on the way and returns at the end of the
// pause or at a pending break; under the real clock returns false at once
// (the caller sleeps). True when it paused.
bool ClockPause(uint64_t ns);

// Marks the calling thread as running the tick due at `due_ns` (machine
// time) for its lifetime: ClockNs() returns `due_ns` there.
class TickTime {
 public:
  explicit TickTime(uint64_t due_ns);
  ~TickTime();
  TickTime(const TickTime&) = delete;
  TickTime& operator=(const TickTime&) = delete;

 private:
  bool outer_;
  uint64_t saved_;
};

// The host's CLOCK_MONOTONIC now, in ns. Async-signal-safe.
uint64_t MonotonicNs();

// The host's CLOCK_MONOTONIC at the machine's boot (ClockNs() 0 under the
// real clock).
uint64_t ClockEpochMonotonicNs();

}  // namespace machine
