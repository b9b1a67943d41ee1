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

namespace machine {

// Ctrl-Break: asks the main thread to run the handler on vector 23h at its
// next interruptible point (waits for a key, pauses and idle calls are cut
// short for it) and then to end the program with status 128 + `sig`, the
// machine shut down in order. Safe to call from any thread and from the
// signal thread; SIGINT, SIGTERM and SIGHUP and the key Ctrl-C arrive here.
void RequestBreak(int sig);
// A descriptor that is readable while a break is pending, for waits that
// poll descriptors.
int BreakFd();

}  // namespace machine
