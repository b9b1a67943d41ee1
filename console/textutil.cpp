// Text screen primitives: characters and colours written straight into the
// colour text page, strings, numbers, framed windows, the BIOS cursor, the
// retrace wait, two-digit hexadecimal conversion and the prefix comparison.
#include "console/textutil.h"

#include <cstdio>

#include "platform/pc.h"

int8_t char_col = 15;
int8_t char_bg = 0;

namespace {

constexpr int kColumns = 80;
constexpr int kLines = 25;
constexpr int kPageBytes = kColumns * kLines * 2;
constexpr uint16_t kStatusPort = 0x3DA;
constexpr uint8_t kRetrace = 0x08;
// A display that never changes its retrace bit (none at all reads 0xFF)
// must not hang the program: each half of the wait gives up after this many
// reads, far more than one frame takes.
constexpr long kRetraceLimit = 200000;

const char kHexDigits[] = "0123456789ABCDEF";

// Byte offset of cell (x, y) in the text page; x past 79 runs on into the
// next line. -1 for a cell outside the page, which is never written.
int CellOffset(int16_t x, int16_t y) {
  const long offset = static_cast<long>(y) * kColumns * 2 + static_cast<long>(x) * 2;
  if (offset < 0 || offset >= kPageBytes) return -1;
  return static_cast<int>(offset);
}

uint8_t Attribute(int bg, int fg) { return static_cast<uint8_t>(bg * 16 + fg); }

int16_t HexValue(char c) {
  for (int16_t i = 0; i < 16; ++i) {
    if (kHexDigits[i] == c) return i;
  }
  return 0;
}

void SetCursorShape(uint16_t shape) {
  REGS r = {};
  r.ax = RegMake(0x01, 0);
  r.cx = shape;
  Int86(0x10, &r);
}

}  // namespace

void ByteToHex(uint8_t num, char* hex) {
  hex[0] = kHexDigits[num >> 4];
  hex[1] = kHexDigits[num & 15];
  hex[2] = 0;
}

int16_t HexToByte(const char* hex) {
  const int16_t high = HexValue(hex[0]);
  // A one-character text has no second digit: its terminating zero counts 0.
  const int16_t low = hex[0] == 0 ? 0 : HexValue(hex[1]);
  return static_cast<int16_t>(high * 16 + low);
}

void SetTextColor(int8_t col) { char_col = col; }

void SetTextBackground(int8_t col) { char_bg = col; }

void WaitRetrace() {
  long n = 0;
  while ((inportb(kStatusPort) & kRetrace) != 0 && ++n < kRetraceLimit) {
  }
  n = 0;
  while ((inportb(kStatusPort) & kRetrace) == 0 && ++n < kRetraceLimit) {
  }
}

void ClearScreen() {
  uint8_t* page = VideoMemory();
  for (int i = 0; i < kPageBytes; i += 2) {
    page[i] = 0;
    page[i + 1] = 0x07;
  }
}

void PutChar(int16_t x, int16_t y, uint8_t c) {
  const int offset = CellOffset(x, y);
  if (offset < 0) return;
  uint8_t* page = VideoMemory();
  page[offset] = c;
  page[offset + 1] = Attribute(char_bg, char_col);
}

int16_t StringLength(const char* text) {
  int16_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

void GotoXY(uint8_t x, uint8_t y) {
  REGS r = {};
  r.ax = RegMake(0x02, 0);
  r.bx = 0;  // display page 0
  r.dx = RegMake(y, x);
  Int86(0x10, &r);
}

void Printf(int16_t x, int16_t y, const char* text) {
  const int16_t n = StringLength(text);
  for (int16_t i = 0; i < n; ++i) {
    PutChar(static_cast<int16_t>(x + i), y, static_cast<uint8_t>(text[i]));
  }
}

int16_t StringCompare(const char* str1, const char* str2) {
  // Stops at the first difference, so str2 is never read past its end.
  for (int i = 0; str1[i] != 0; ++i) {
    if (str2[i] != str1[i]) return 1;
  }
  return 0;
}

void PrintNum(int16_t x, int16_t y, int16_t num) {
  char text[8];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(num));
  Printf(x, y, text);
}

void DarkenChar(int16_t x, int16_t y) {
  const int offset = CellOffset(x, y);
  if (offset < 0) return;
  VideoMemory()[offset + 1] = 0x08;
}

void SetCharBackground(int16_t x, int16_t y, int8_t col) {
  const int offset = CellOffset(x, y);
  if (offset < 0) return;
  VideoMemory()[offset + 1] = static_cast<uint8_t>(col * 16);
}

void DarkenScreen() {
  for (int16_t x = 0; x < kColumns; ++x) {
    for (int16_t y = 0; y < kLines; ++y) DarkenChar(x, y);
  }
}

void DrawWindow(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int8_t col) {
  SetTextBackground(col);
  SetTextColor(15);
  PutChar(x1, y1, 218);
  for (int16_t x = static_cast<int16_t>(x1 + 1); x < x2; ++x) PutChar(x, y1, 196);
  PutChar(x2, y1, 191);
  for (int16_t y = static_cast<int16_t>(y1 + 1); y < y2; ++y) {
    PutChar(x1, y, 179);
    for (int16_t x = static_cast<int16_t>(x1 + 1); x < x2; ++x) PutChar(x, y, ' ');
    PutChar(x2, y, 179);
  }
  PutChar(x1, y2, 192);
  for (int16_t x = static_cast<int16_t>(x1 + 1); x < x2; ++x) PutChar(x, y2, 196);
  PutChar(x2, y2, 217);
}

void HideCursor() { SetCursorShape(0x2000); }

void ShowCursor() { SetCursorShape(0x0607); }
