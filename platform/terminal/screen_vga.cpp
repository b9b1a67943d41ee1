// VGA colour text display of the virtual PC: the text page, the retrace
// status port and the video BIOS.
//
// Text page: 80 x 25 cells at VideoMemory() (B800:0000), cell (x, y) at byte
// y * 160 + x * 2, character (code page 437) then attribute (background * 16
// + foreground; bit 7 is background intensity, backgrounds 8-15, as the VGA
// shows them with blinking off).
//
// Port 0x3DA (input status 1), read only: bit 3 is set during a vertical
// retrace, at 70 Hz on the machine's clock: the first 1.4 ms of each 1/70 s
// frame (bit 0, display disabled, is set with it). On the fast clock a read
// that gives the same answer as the one before is a step of a wait: it moves
// virtual time on to the next change of the bit (or the next due tick), so a
// retrace wait ends without spinning.
//
// Video BIOS, int 10h:
//   AH=01h set cursor shape: CH start line (bit 5 set hides the cursor), CL
//          end line; CX=0607h is the normal shape.
//   AH=02h set cursor position: BH page (only page 0 exists), DH row, DL column.
//   AH=03h read cursor position and shape: DH, DL, CH, CL.
//   AH=0Eh teletype output of AL at the cursor (CR, LF, BS, BEL; wrap, scroll).
//   AH=0Fh video mode: AL=03h (80 x 25 colour text), AH=80 columns, BH=0.
//
// What the page shows on a terminal is the presenter's job (screen_presenter.cpp).

#include "platform/pc/bus.h"
#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc.h"
#include "platform/terminal/term_internal.h"

namespace {

struct Vga {
  machine::terminal::BiosCursor cursor;
  bool last_in_retrace = false;  // each boot waits for the retrace alike
};
Vga vga;

uint8_t RetraceStatus() {
  constexpr uint64_t kFrame = 1000000000ULL / 70;
  constexpr uint64_t kRetrace = 1400000ULL;
  const uint64_t ns = machine::ClockNs();
  const uint64_t phase = ns % kFrame;
  const bool in_retrace = phase < kRetrace;
  // The same answer twice: the program waits for the bit to change.
  if (in_retrace == vga.last_in_retrace) machine::ClockSkipTo(ns - phase + (in_retrace ? kRetrace : kFrame));
  vga.last_in_retrace = in_retrace;
  return in_retrace ? 0x09 : 0x00;
}

void VideoBios(REGS& r) {
  switch (RegHigh(r.ax)) {
    case 0x01:
      vga.cursor.start = RegHigh(r.cx);
      vga.cursor.end = RegLow(r.cx);
      break;
    case 0x02:
      if (RegHigh(r.bx) != 0) break;
      vga.cursor.row = RegHigh(r.dx);
      vga.cursor.col = RegLow(r.dx);
      if (!machine::terminal::CursesActive()) machine::terminal::PlainCursorMoved(vga.cursor.col);
      break;
    case 0x03:
      r.dx = RegMake(vga.cursor.row, vga.cursor.col);
      r.cx = RegMake(vga.cursor.start, vga.cursor.end);
      r.ax = 0;
      break;
    case 0x0E: {
      const char c = static_cast<char>(RegLow(r.ax));
      if (c == '\n') {
        // Teletype LF moves down only; ConsoleWrite's LF also returns.
        const uint8_t col = vga.cursor.col;
        machine::terminal::ConsoleWrite("\n", 1);
        vga.cursor.col = col;
      } else {
        machine::terminal::ConsoleWrite(&c, 1);
      }
      break;
    }
    case 0x0F:
      r.ax = RegMake(machine::terminal::kTextColumns, 0x03);
      r.bx = static_cast<uint16_t>(r.bx & 0x00FF);
      break;
    default:
      break;
  }
}

}  // namespace

namespace machine::terminal {

BiosCursor& Cursor() { return vga.cursor; }

void VgaOpen() {
  vga = Vga{};
  SetService(0x10, VideoBios);
  MapPort(0x3DA, [](uint16_t) { return RetraceStatus(); }, {});
}

}  // namespace machine::terminal
