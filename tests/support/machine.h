// How the tests run the virtual PC: on the fast clock, the machine's own
// time, so that ticks fall due as the program waits and every run of a test
// is the same, whatever else the machine running the tests is doing. Only the
// tests of real-time behaviour itself (the timer thread, the terminal as a
// person uses it) run on the real clock.
#pragma once

#include <string>

#include "platform/machine.h"

namespace qvxtest {

// The machine option that puts a program started as a process on the fast
// clock.
inline const std::string kFastClock = "--clock=fast";

// `o` without a terminal, on the fast clock.
inline machine::Options TestMachine(machine::Options o = {}) {
  o.terminal = false;
  o.clock = machine::ClockKind::kFast;
  return o;
}

// Boots the machine in-process as the tests run it.
inline void Boot(const machine::Options& o = {}) { machine::Boot(TestMachine(o)); }

}  // namespace qvxtest
