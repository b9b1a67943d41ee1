// Text screen primitives: cells and attributes in the text page, strings,
// numbers, windows, the BIOS cursor and the retrace wait.
#include <cstring>

#include "tests/support/text_screen.h"
#include "platform/pc/bus.h"

namespace consoletest {
namespace {

TEST(TextConversions, HexDigits) {
  char hex[3] = {'x', 'x', 'x'};
  ByteToHex(0xAB, hex);
  EXPECT_STREQ(hex, "AB");
  ByteToHex(5, hex);
  EXPECT_STREQ(hex, "05");
  for (int v = 0; v < 256; ++v) {
    ByteToHex(static_cast<uint8_t>(v), hex);
    EXPECT_EQ(HexToByte(hex), v) << hex;
  }
  // Characters outside "0123456789ABCDEF" count 0, lower case included.
  const struct {
    const char* text;
    int16_t value;
  } cases[] = {{"7F", 127}, {"7f", 112}, {"G1", 1}, {"FF", 255}, {"zz", 0}, {"A", 160}, {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(HexToByte(c.text), c.value) << '"' << c.text << '"';
}

TEST(TextConversions, StringCompareIsAPrefixTest) {
  const struct {
    const char* str1;
    const char* str2;
    int16_t result;
  } cases[] = {
      {"/s", "/setup", 0},      {"/setup", "/setup", 0}, {"", "/setup", 0},
      {"/", "/setup", 0},       {"/setupx", "/setup", 1}, {"/SETUP", "/setup", 1},
      {"/sx", "/setup", 1},     {"abc", "", 1},
      {"QVXTRACKER SONG", "QVXTRACKER SONG", 0}, {"QVXTRACKER SONG", "QVXTRACKER SONH", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StringCompare(c.str1, c.str2), c.result) << '"' << c.str1 << "\" vs \"" << c.str2 << '"';
  }
  EXPECT_EQ(StringLength(""), 0);
  EXPECT_EQ(StringLength("QVX File"), 8);
}

TEST_F(TextScreen, CellsCarryTheCurrentColours) {
  SetTextBackground(4);
  SetTextColor(14);
  PutChar(0, 0, 'A');
  EXPECT_EQ(Char(0, 0), 0x41);
  EXPECT_EQ(Attr(0, 0), 0x4E);
  // Bright backgrounds stay in the attribute's high nibble.
  SetTextBackground(9);
  SetTextColor(1);
  PutChar(79, 24, 0xDB);
  EXPECT_EQ(Char(79, 24), 0xDB);
  EXPECT_EQ(Attr(79, 24), 0x91);

  ClearScreen();
  for (int i = 0; i < 4000; i += 2) {
    ASSERT_EQ(VideoMemory()[i], 0x00) << i;
    ASSERT_EQ(VideoMemory()[i + 1], 0x07) << i;
  }
  EXPECT_EQ(char_bg, 9);  // clearing keeps the colours
  EXPECT_EQ(char_col, 1);
}

TEST_F(TextScreen, AttributeOnlyOperations) {
  FillPage('x', 0x5C);
  SetCharBackground(5, 5, 1);
  EXPECT_EQ(Char(5, 5), 'x');
  EXPECT_EQ(Attr(5, 5), 0x10);
  DarkenChar(6, 5);
  EXPECT_EQ(Char(6, 5), 'x');
  EXPECT_EQ(Attr(6, 5), 0x08);
  EXPECT_EQ(Attr(7, 5), 0x5C);

  DarkenScreen();
  for (int i = 0; i < 4000; i += 2) {
    ASSERT_EQ(VideoMemory()[i], 'x') << i;
    ASSERT_EQ(VideoMemory()[i + 1], 0x08) << i;
  }
}

TEST_F(TextScreen, PrintfRunsOnIntoTheNextLineAndPrintNumIsPlainDecimal) {
  ClearScreen();
  Printf(78, 3, "abc");
  EXPECT_EQ(Text(78, 3, 2), "ab");
  EXPECT_EQ(Char(0, 4), 'c');
  EXPECT_EQ(Attr(0, 4), 0x0F);

  const struct {
    int16_t num;
    const char* text;
  } nums[] = {{-12, "-12"}, {7, "7"}, {0, "0"}, {-32768, "-32768"}, {32767, "32767"}};
  for (const auto& n : nums) {
    ClearScreen();
    PrintNum(10, 10, n.num);
    const std::string want = n.text;
    EXPECT_EQ(Text(10, 10, static_cast<int>(want.size()) + 1), want + '\0') << n.num;
  }
}

TEST_F(TextScreen, WritesOutsideTheTextPageAreDropped) {
  // Whatever lies around the 4000 bytes of the page must not be touched;
  // the cells inside are written as usual.
  ClearScreen();
  const Bytes before = Page();
  PutChar(0, 25, 'X');
  PutChar(-1, 0, 'X');
  PutChar(0, -1, 'X');
  DarkenChar(80, 24);
  SetCharBackground(0, 30000, 3);
  EXPECT_EQ(Page(), before);
  Printf(78, 24, "abcd");
  EXPECT_EQ(Text(78, 24, 2), "ab");
}

TEST_F(TextScreen, DrawWindowFramesInCodePage437) {
  FillPage('.', 0x07);
  DrawWindow(23, 10, 57, 12, 4);
  EXPECT_EQ(char_bg, 4);
  EXPECT_EQ(char_col, 15);
  for (int y = 10; y <= 12; ++y) {
    for (int x = 23; x <= 57; ++x) {
      uint8_t want = ' ';
      if (y == 10) want = x == 23 ? 218 : x == 57 ? 191 : 196;
      if (y == 11) want = (x == 23 || x == 57) ? 179 : ' ';
      if (y == 12) want = x == 23 ? 192 : x == 57 ? 217 : 196;
      EXPECT_EQ(Char(x, y), want) << x << "," << y;
      EXPECT_EQ(Attr(x, y), 0x4F) << x << "," << y;
    }
  }
  // Nothing outside the window.
  EXPECT_EQ(Char(22, 11), '.');
  EXPECT_EQ(Char(58, 11), '.');
  EXPECT_EQ(Char(40, 9), '.');
  EXPECT_EQ(Char(40, 13), '.');
  EXPECT_EQ(Attr(40, 13), 0x07);
}

// The BIOS cursor as the video BIOS reports it (int 10h, AH=03h).
struct Cursor {
  uint8_t x, y;
  uint16_t shape;
};
Cursor ReadCursor() {
  REGS r = {};
  r.ax = 0x0300;
  Int86(0x10, &r);
  return {RegLow(r.dx), RegHigh(r.dx), r.cx};
}

TEST_F(TextScreen, CursorPositionAndShape) {
  GotoXY(34, 13);
  Cursor c = ReadCursor();
  EXPECT_EQ(c.x, 34);
  EXPECT_EQ(c.y, 13);
  HideCursor();
  EXPECT_NE(ReadCursor().shape & 0x2000, 0);
  ShowCursor();
  EXPECT_EQ(ReadCursor().shape, 0x0607);
  GotoXY(0, 24);
  c = ReadCursor();
  EXPECT_EQ(c.x, 0);
  EXPECT_EQ(c.y, 24);
}

TEST_F(TextScreen, WaitRetraceWaitsForTheStartOfTheNextRetrace) {
  // The display reads: in retrace, in retrace, not, not, not, in retrace.
  const uint8_t script[] = {0x08, 0x08, 0x00, 0x00, 0x00, 0x09, 0x08};
  size_t reads = 0;
  machine::MapPort(0x3DA, [&](uint16_t) { return script[std::min(reads++, sizeof script - 1)]; }, {});
  WaitRetrace();
  EXPECT_EQ(reads, 6u);

  // A display status port that never changes does not hang the program.
  machine::MapPort(0x3DA, [](uint16_t) { return uint8_t{0xFF}; }, {});
  WaitRetrace();
  machine::MapPort(0x3DA, [](uint16_t) { return uint8_t{0x00}; }, {});
  WaitRetrace();
  machine::UnmapPort(0x3DA);
}

}  // namespace
}  // namespace consoletest
