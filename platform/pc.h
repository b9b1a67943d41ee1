// The PC as the system's code sees it: I/O ports, interrupt vectors and
// software interrupts, far pointers into the program's own memory, the
// colour text page, and the DOS console and pause services.
//
// This is the platform header of the modules outside platform/; the only
// other ones they include are dosfile.h (the file services of the song files
// and the dialogs) and, in the programs' main.cpp alone, machine.h (boots
// the machine and runs the program on it). pc.h uses nothing but
// fixed-width integers and dosfile.h adds only the C library's FILE streams,
// so the modules stay free of any knowledge of the host system.
//
// Execution model. The program's code runs on one main thread, as on the real
// machine. Hardware interrupts (the timer, vector 8) run their handlers on the
// machine's own thread, but only while the main thread is at an interruptible
// point: inside any call of this header (every port access, console call,
// pause, software interrupt and driver call). Between two such calls the main
// thread is never interrupted, and a handler always runs to completion before
// the main thread continues: a handler is one unit with respect to the
// program, exactly as an interrupt is on the real machine.
#pragma once

#include <cstdint>

// ---- I/O ports -----------------------------------------------------------
// One byte at a 16-bit port. A port that no device answers reads 0xFF and
// ignores writes.
uint8_t inportb(uint16_t port);
void outportb(uint16_t port, uint8_t value);

// ---- Interrupts ------------------------------------------------------------
// A far pointer to an interrupt handler.
typedef void (*INTERRUPT_HANDLER)(void);

// The handler installed on vector `num` (0 to 255).
INTERRUPT_HANDLER GetVect(uint8_t num);
// Installs `handler` on vector `num`.
void SetVect(uint8_t num, INTERRUPT_HANDLER handler);
// Calls `handler` as an interrupt handler is called (flags pushed, far call).
// Used by a handler to chain to the one that was installed before it.
void ChainInterrupt(INTERRUPT_HANDLER handler);

// Register set of a software interrupt or a driver call.
struct REGS {
  uint16_t ax, bx, cx, dx, si, di, ds, es;
  uint16_t cflag;  // carry flag on return: nonzero means failure where a service defines it
};
inline uint8_t RegHigh(uint16_t r) { return static_cast<uint8_t>(r >> 8); }
inline uint8_t RegLow(uint16_t r) { return static_cast<uint8_t>(r & 0xFF); }
inline uint16_t RegMake(uint8_t high, uint8_t low) { return static_cast<uint16_t>((high << 8) | low); }

// Software interrupt `num` with the registers in `r` (int86). The machine
// answers:
//   10h  video BIOS: AH=01h set cursor shape (CH bit 5 set hides the cursor;
//        CX=0607h is the normal shape), AH=02h set cursor position (BH page,
//        DH row, DL column), AH=03h read cursor position and shape.
//   21h  DOS: AX=4400h device information of handle BX (0 standard input,
//        1 standard output, 2 standard error): DX bit 7 set for a device,
//        DX = 80D3h for the console (keys typed by a person); DX = 0 for a
//        file or pipe. Carry set and AX = 6 for any other handle.
//   2Fh  multiplex: AX=4300h XMS installation check (AL=80h when a driver is
//        present), AX=4310h XMS driver entry point in ES:BX.
// Any other service leaves the registers unchanged.
void Int86(uint8_t num, REGS* r);
// Far call of a driver entry point (the XMS driver's, from 2Fh/4310h) with
// the registers in `r`; the driver's results come back in `r`.
void CallFar(uint32_t entry, REGS* r);

// ---- Memory ----------------------------------------------------------------
// The real-mode far pointer (segment in the high 16 bits, offset in the low
// 16 bits) of `size` bytes of the program's own memory starting at `p`. A
// driver that is handed such a pointer reaches exactly these bytes; one that
// would go past them fails as it does for memory it does not know.
uint32_t FarPointer(const void* p, uint32_t size);

// The colour text page at B800:0000: 80 x 25 cells, cell (x, y) at byte
// y * 160 + x * 2, character (code page 437) then attribute
// (background * 16 + foreground). 4000 bytes.
uint8_t* VideoMemory();

// ---- DOS console and services ------------------------------------------------
// 1 when a key is waiting, 0 when none is; never waits. The screen is
// brought up to date first.
int kbhit();
// Reads one key without echo, waiting for it. Extended keys arrive as two
// calls: 0, then their scan code.
int getch();
// Gives up the processor until a key is waiting or `microseconds` have
// passed, whichever comes first (the idle call of a multitasking host).
void ReleaseTimeSlice(unsigned microseconds);
// Pauses for `ms` milliseconds.
void delay(unsigned ms);
