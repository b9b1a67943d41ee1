// Inside the virtual PC: how the machine boots, drives and stops its
// devices, and what the processor model offers them. Not for the program's
// code, which sees only pc.h.
#pragma once

#include <cstdint>
#include <string>

namespace machine {

// ---- Processor (cpu.cpp) ---------------------------------------------------
// The calling thread becomes the program's thread and takes the processor.
void TakeCpu();
// The program's thread gives the processor up for good (shutdown); from then
// on it is an ordinary thread again.
void LeaveCpu();
// True on the thread that runs the program (outside a hardware interrupt).
bool IsProgramThread();
// Runs `body` as a hardware interrupt: raises the request, waits until the
// program's thread is at an interruptible point (or idle), runs `body` with
// the processor held and gives it back. Called by device threads only.
void RunAsInterrupt(void (*body)());
// The same, giving up after `ms` milliseconds without the processor (a
// program that holds it in a system call); false then, and `body` not run.
bool RunAsInterruptWithin(void (*body)(), int ms);
// True while a break is requested and the program has not taken it yet.
bool BreakPending();
// True once the program's thread has taken a break (it is ending).
bool BreakTaken();
// Forgets a pending break (used when the machine boots afresh).
void ClearBreak();
// What ends the process once the program's thread has taken a break: called
// with the signal, it does not return (the machine's ExitAfterBreak, set at
// boot). Without one the process ends with 128 + the signal.
void SetBreakExit(void (*exit)(int));

// ---- Timer (timer.cpp) -----------------------------------------------------
// Maps ports 0x40/0x43 with the BIOS divisor and installs the machine's own
// handler on vector 8.
void TimerAttach();
// Starts and stops the tick thread.
void TimerStart();
void TimerStop();
// Ticks counted by the machine's own vector 8 handler since boot (the BIOS
// tick count). Read it with the processor held.
uint32_t TimerBiosTicks();
// The divisor now in force (1 to 65536).
uint32_t TimerDivisor();
// CLOCK_MONOTONIC time in ns at which the tick being handled was due (the
// machine's time under the fast clock); valid inside a vector 8 handler.
uint64_t TimerDueNs();
// Fast clock: the machine time at which the next tick falls due (UINT64_MAX
// while the timer is stopped), and running every tick due by now, with the
// processor held, as interrupts (cpu.cpp calls it).
uint64_t TimerNextDueNs();
void TimerRunDue();
// Fast clock: `observer` runs after every tick, on the program's thread with
// the processor held (--export's progress line); null for none.
void TimerOnFastTick(void (*observer)());
// CPU time the tick thread has used, in ns (0 when it is not running).
uint64_t TimerThreadCpuNs();
// Nanoseconds from the start of a schedule to its tick `n` at `divisor`
// (n * divisor / 1193180 s, exact to the nanosecond below).
uint64_t TimerTickNs(uint64_t n, uint32_t divisor);

// ---- MPU-401 (mpu401_device.cpp) -------------------------------------------
void MpuAttach(uint16_t base);

// ---- XMS driver (xms_driver.cpp) --------------------------------------------
// Installs the int 2Fh service and the driver with `kb` KB of free extended
// memory; 0 installs nothing. XmsDetach frees every block.
void XmsAttach(unsigned kb);
void XmsDetach();

// ---- DOS services (dosfile.cpp) ---------------------------------------------
// Installs the int 21h service; `in`, `out`, `err`: whether standard input,
// output and error count as the console (a person at a terminal, or a test
// that queues the keys).
void DosAttach(bool in, bool out, bool err);

}  // namespace machine
