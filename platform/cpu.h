// The processor of the virtual PC: which thread runs the program, and when
// hardware interrupts may run their handlers (see the execution model in
// pc.h).
#pragma once

namespace machine {

// Called by every service of pc.h on entry: on the program's main thread,
// lets a pending hardware interrupt run to completion first. Elsewhere (inside
// a handler, or on a thread that does not run the program) it does nothing.
void InterruptPoint();

// For the lifetime of the object the main thread gives up the processor:
// interrupts run freely while it waits (a pause, a wait for a key, a driver
// copy, output to the terminal). The code inside must not touch the program's
// memory other than what it owns for the wait.
class IdleScope {
 public:
  IdleScope();
  ~IdleScope();
  IdleScope(const IdleScope&) = delete;
  IdleScope& operator=(const IdleScope&) = delete;
};

}  // namespace machine
