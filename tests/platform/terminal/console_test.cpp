// The console without a terminal (as in-process tests run it): queued keys,
// waits, the video BIOS cursor, the retrace port, and console output into
// the text page.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/pc/clock.h"
#include "platform/terminal/cp437.h"
#include "platform/pc/cpu.h"
#include "platform/pc/devices.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/terminal/term_internal.h"
#include "platform/terminal/terminal.h"
#include "tests/support/text_screen.h"

namespace {

using Clock = std::chrono::steady_clock;
using qvxtest::Attr;

class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(VideoMemory(), 0, 4000);
    machine::terminal::Open(false);
  }
  void TearDown() override { machine::terminal::Close(); }

  static std::string Row(int y) { return qvxtest::Text(0, y, 80); }
  static void Goto(uint8_t x, uint8_t y) {
    REGS r{};
    r.ax = 0x0200;
    r.dx = RegMake(y, x);
    Int86(0x10, &r);
  }
  static REGS ReadCursor() {
    REGS r{};
    r.ax = 0x0300;
    Int86(0x10, &r);
    return r;
  }
  static void Write(const std::string& s) { machine::terminal::ConsoleWrite(s.data(), s.size()); }
};

TEST_F(Console, QueuedKeysComeBackInOrderAndAnEmptyBufferGivesEsc) {
  EXPECT_EQ(kbhit(), 0);
  machine::QueueKeys({'a', 0, 0x48, 0x0D});
  EXPECT_EQ(kbhit(), 1);
  EXPECT_EQ(getch(), 'a');
  EXPECT_EQ(getch(), 0);
  EXPECT_EQ(getch(), 0x48);
  EXPECT_EQ(kbhit(), 1);
  EXPECT_EQ(getch(), 0x0D);
  EXPECT_EQ(kbhit(), 0);
  // Nothing can be typed here: a read does not hang but gets Esc.
  EXPECT_EQ(getch(), 0x1B);
}

TEST_F(Console, WaitsLastTheirTimeUnlessAKeyOrABreakComes) {
  auto start = Clock::now();
  delay(30);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));

  start = Clock::now();
  ReleaseTimeSlice(20000);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(20));

  machine::QueueKeys({'x'});
  start = Clock::now();
  ReleaseTimeSlice(5000000);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(getch(), 'x');

  machine::RequestBreak(SIGINT);  // no booted machine takes it: the waits just end
  start = Clock::now();
  delay(5000);
  ReleaseTimeSlice(5000000);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  machine::ClearBreak();
}

TEST_F(Console, VideoBiosKeepsCursorPositionAndShape) {
  Goto(12, 7);
  REGS r = ReadCursor();
  EXPECT_EQ(r.dx, RegMake(7, 12));
  EXPECT_EQ(r.cx, 0x0607);  // normal shape after start-up
  r = {};
  r.ax = 0x0100;
  r.cx = 0x2000;
  Int86(0x10, &r);
  EXPECT_TRUE(machine::terminal::Cursor().Hidden());
  EXPECT_EQ(ReadCursor().cx, 0x2000);
  // Another page than 0 does not move page 0's cursor.
  r = {};
  r.ax = 0x0200;
  r.bx = 0x0100;
  r.dx = 0x0101;
  Int86(0x10, &r);
  EXPECT_EQ(ReadCursor().dx, RegMake(7, 12));
}

TEST_F(Console, RetraceBitFollowsA70HzFrame) {
  // On the fast clock, exactly: waiting for retrace starts as WaitRetrace
  // does finds them 1/70 s apart, each retrace 1.4 ms long, and the waits
  // move the machine's time on instead of spinning.
  machine::ClockBoot(machine::ClockKind::kFast);
  constexpr uint64_t kFrameNs = 1000000000 / 70;
  auto wait_start = [] {
    while (inportb(0x3DA) & 0x08) {
    }
    while (!(inportb(0x3DA) & 0x08)) {
    }
    return machine::ClockNs();
  };
  uint64_t last = wait_start();
  EXPECT_EQ(last % kFrameNs, 0u);
  for (int i = 0; i < 8; ++i) {
    const uint64_t start = wait_start();
    EXPECT_EQ(start - last, kFrameNs);
    while (inportb(0x3DA) & 0x08) {
    }
    EXPECT_EQ(machine::ClockNs() - start, 1400000u);
    last = start;
  }
  machine::ClockBoot(machine::ClockKind::kReal);
}

TEST_F(Console, OutputGoesToTheCursorKeepingAttributes) {
  for (int i = 0; i < 4000; i += 2) VideoMemory()[i + 1] = 0x1E;
  Goto(2, 3);
  Write("ab\rc\n");
  EXPECT_EQ(Row(3).substr(0, 4), std::string("c\0ab", 4));
  EXPECT_EQ(Attr(0, 3), 0x1E);
  EXPECT_EQ(ReadCursor().dx, RegMake(4, 0));  // LF is CR LF
  Write("xy\bz\a\tT");
  EXPECT_EQ(Row(4).substr(0, 9), std::string("xz") + std::string(6, ' ') + "T");
  EXPECT_EQ(ReadCursor().dx, RegMake(4, 9));
}

TEST_F(Console, OutputWrapsAtColumn80AndScrollsAtRow24) {
  Goto(78, 0);
  Write("abc");
  EXPECT_EQ(Row(0).substr(78), "ab");
  EXPECT_EQ(Row(1)[0], 'c');
  EXPECT_EQ(ReadCursor().dx, RegMake(1, 1));

  VideoMemory()[24 * 160 + 1] = 0x4F;
  Goto(0, 24);
  Write(std::string(80, 'z'));  // fills the last row: the cursor moves on and the page scrolls
  EXPECT_EQ(ReadCursor().dx, RegMake(24, 0));
  EXPECT_EQ(Row(23), std::string(80, 'z'));
  EXPECT_EQ(Attr(0, 23), 0x4F);
  EXPECT_EQ(Row(24), std::string(80, ' '));
  EXPECT_EQ(Attr(0, 24), 0x07);
  EXPECT_EQ(Row(0)[0], 'c');  // row 1 moved up
  Write("last\n");
  EXPECT_EQ(Row(23).substr(0, 4), "last");
}

TEST(CodePage437, GlyphsOfControlBoxAndHighCharacters) {
  struct {
    uint8_t c;
    char32_t u;
  } const cases[] = {{0x00, U' '},      {0x01, U'\u263A'}, {0x0F, U'\u263C'}, {0x1F, U'\u25BC'},
                     {'A', U'A'},       {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0xB0, U'\u2591'},
                     {0xB3, U'\u2502'}, {0xC4, U'\u2500'}, {0xDA, U'\u250C'}, {0xD9, U'\u2518'},
                     {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xFE, U'\u25A0'}, {0xFF, U' '}};
  for (const auto& c : cases) {
    EXPECT_EQ(machine::cp437::ToUnicode(c.c), c.u) << int(c.c);
    if (c.c != 0 && c.c != 0xFF) {
      EXPECT_EQ(machine::cp437::FromUnicode(c.u), c.c) << int(c.c);
    }
  }
  char u[4];
  ASSERT_EQ(machine::cp437::ToUtf8(0xB0, u), 3u);
  EXPECT_EQ(std::string(u, 3), "\u2591");
}

}  // namespace
