// The presenter on a pseudo terminal: what reaches the terminal for a first
// screen, for changes, for cursor moves and at the end, and a window that is
// too small.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <unistd.h>

#include "platform/pc.h"
#include "platform/pc/devices.h"
#include "platform/terminal/term_internal.h"
#include "tests/platform/terminal/pty_harness.h"

namespace {

using termtest::Goto;
using termtest::Text;

void Clear() {
  uint8_t* page = VideoMemory();
  for (int i = 0; i < 4000; i += 2) {
    page[i] = 0;
    page[i + 1] = 0x07;
  }
}

bool Has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

TEST(Presenter, SendsOnlyWhatChangedAndLeavesTheLastTextOnView) {
  std::string first, none, one, move, status, closing;
  {
    Clear();
    Text(0, 0, "Hello", 0x07);
    VideoMemory()[1 * 160 + 10 * 2] = 0xB0;  // light shade
    VideoMemory()[1 * 160 + 11 * 2] = 0xC4;  // horizontal line
    Text(0, 5, "Pattern:  1 of  3 / Line: 12 of 64", 0x07);
    termtest::PtySession pty("xterm-256color");
    ASSERT_TRUE(pty.ok());
    kbhit();
    first = pty.Take();
    kbhit();
    none = pty.Take();
    Text(10, 8, "A", 0x1E);  // yellow on blue
    kbhit();
    one = pty.Take();
    Goto(40, 12);
    kbhit();
    move = pty.Take();
    Text(26, 5, "13", 0x07);
    kbhit();
    status = pty.Take();
    Clear();
    Text(0, 0, "Hello", 0x07);
    Text(0, 2, "Bye...", 0x07);
    REGS r{};
    r.ax = 0x0100;
    r.cx = 0x2000;  // cursor hidden
    Int86(0x10, &r);
    kbhit();
    pty.Take();
    pty.End();
    closing = pty.Take();
  }
  EXPECT_TRUE(Has(first, "\u2591\u2500")) << first;
  EXPECT_TRUE(Has(first, "Hello"));
  EXPECT_LT(first.size(), 16384u);
  EXPECT_EQ(none, "");
  EXPECT_TRUE(Has(one, "A")) << one;
  EXPECT_TRUE(Has(one, "38;5;227")) << one;  // #FFFF55 in the 256-colour cube
  EXPECT_TRUE(Has(one, "48;5;19")) << one;   // #0000AA
  EXPECT_LT(one.size(), 64u) << one;
  EXPECT_LT(move.size(), 16u) << move;
  EXPECT_TRUE(Has(move, "13;41H")) << move;
  EXPECT_TRUE(Has(status, "3")) << status;
  EXPECT_LT(status.size(), 64u) << status;
  // Leaving: normal screen, cursor shown, then the page's text as lines.
  const size_t rmcup = closing.rfind("\x1b[?1049l");
  ASSERT_NE(rmcup, std::string::npos) << closing;
  EXPECT_TRUE(Has(closing.substr(0, rmcup + 8), "\x1b[?25h"));
  const std::string tail = closing.substr(rmcup + 8);
  EXPECT_TRUE(Has(tail, "Hello\r\n\r\nBye...\r\n")) << tail;
  EXPECT_EQ(tail.substr(tail.size() - 8), "Bye...\r\n");
}

TEST(Presenter, SmallWindowAsksForABiggerOneUntilItGrows) {
  std::string small, grown;
  {
    Clear();
    Text(3, 3, "XYZZY", 0x07);
    termtest::PtySession pty("xterm-256color", 70, 20);
    ASSERT_TRUE(pty.ok());
    kbhit();
    small = pty.Take();
    pty.Resize(80, 25);
    for (int i = 0; i < 20 && !Has(grown, "XYZZY"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      kbhit();
      grown += pty.Take();
    }
  }
  EXPECT_TRUE(Has(small, "QVX Tracker needs a window of at least 80 x 24 (now 70 x 20)")) << small;
  EXPECT_FALSE(Has(small, "XYZZY"));
  EXPECT_TRUE(Has(grown, "XYZZY")) << grown;
}

// While the window is too small to show the page, keys typed there are not
// taken (they would change what nobody sees); Ctrl-C still is a break. Once
// the window has grown, keys come again.
TEST(Presenter, KeysWaitForAWindowThatShowsThePage) {
  // (Checked after the session: the test's own output goes to the pty.)
  std::string small, grown;
  int key_while_small = -1, break_while_small = -1, key_when_grown = -1, code = -1;
  {
    Clear();
    termtest::PtySession pty("xterm-256color", 70, 20);
    ASSERT_TRUE(pty.ok());
    kbhit();
    small = pty.Take();
    // A new page is drawn after the keys have been read (the presenter's
    // thread reads them before it draws).
    pty.Type("a\x03");
    Text(0, 0, "1", 0x07);
    pty.Take();
    key_while_small = kbhit();
    break_while_small = machine::BreakPending() ? 1 : 0;
    machine::ClearBreak();
    pty.Resize(80, 25);
    for (int i = 0; i < 200 && !Has(grown, "XYZZY"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      Text(3, 3, "XYZZY", 0x07);
      kbhit();
      grown += pty.Take();
    }
    pty.Type("b");
    Text(0, 0, "3", 0x07);
    pty.Take();
    key_when_grown = kbhit();
    if (key_when_grown == 1) code = getch();
  }
  EXPECT_TRUE(Has(small, "needs a window")) << small;
  EXPECT_EQ(key_while_small, 0) << "a key was taken while the page could not be seen";
  EXPECT_EQ(break_while_small, 1) << "Ctrl-C is no longer a break";
  EXPECT_TRUE(Has(grown, "XYZZY")) << grown;
  EXPECT_EQ(key_when_grown, 1);
  EXPECT_EQ(code, 'b');
}

// 80 x 24, the default of most terminals: the page without its bottom row,
// and the text of all 25 rows at the end.
TEST(Presenter, TwentyFourRowsShowAllButTheBottomRow) {
  std::string shown, end;
  {
    Clear();
    Text(0, 0, "TOPROW", 0x07);
    Text(0, 23, "ROW23", 0x07);
    Text(0, 24, "ROW24", 0x07);
    termtest::PtySession pty("xterm-256color", 80, 24);
    ASSERT_TRUE(pty.ok());
    kbhit();
    shown = pty.Take();
    pty.End();
    end = pty.Take();
  }
  EXPECT_FALSE(Has(shown, "needs a window")) << shown;
  EXPECT_TRUE(Has(shown, "TOPROW")) << shown;
  EXPECT_TRUE(Has(shown, "\x1b[24dROW23")) << shown;
  EXPECT_FALSE(Has(shown, "ROW24")) << shown;
  EXPECT_TRUE(Has(end, "ROW23\r\nROW24\r\n")) << end;
}

// A program that clears its page on the way out leaves the text the page
// last held: as last shown, or as standard output last wrote it.
TEST(Presenter, ClearedPageLeavesItsLastText) {
  std::string shown_then_cleared, written_then_cleared;
  for (std::string* closing : {&shown_then_cleared, &written_then_cleared}) {
    Clear();
    termtest::PtySession pty("xterm-256color");
    ASSERT_TRUE(pty.ok());
    Text(0, 0, "Pattern:  2 of  2", 0x07);
    kbhit();
    if (closing == &written_then_cleared) {
      Goto(0, 1);
      std::printf("Not a functional QVX file\n");
    }
    Clear();
    pty.Take();
    pty.End();
    *closing = pty.Take();
  }
  auto tail = [](const std::string& s) { return s.substr(s.rfind("\x1b>") + 2); };
  EXPECT_EQ(tail(shown_then_cleared), "Pattern:  2 of  2\r\n");
  EXPECT_EQ(tail(written_then_cleared), "Pattern:  2 of  2\r\nNot a functional QVX file\r\n");
}

// The Linux console: 8 colours, bright foregrounds in bold, no alternate
// screen, so the page is cleared before its text is written at the end.
TEST(Presenter, LinuxConsoleBoldColoursAndTheEnd) {
  std::string first, closing;
  {
    Clear();
    Text(0, 0, "YELLOW", 0x1E);  // yellow (bright brown) on blue
    termtest::PtySession pty("linux");
    ASSERT_TRUE(pty.ok());
    kbhit();
    first = pty.Take();
    pty.End();
    closing = pty.Take();
  }
  const size_t text = first.find("YELLOW");
  ASSERT_NE(text, std::string::npos) << first;
  const std::string before = first.substr(0, text);
  const std::string style = before.substr(before.rfind("\x1b[0;10"));
  EXPECT_TRUE(Has(style, ";1m")) << style;     // bold
  EXPECT_TRUE(Has(style, "\x1b[33m")) << style;  // brown/yellow
  EXPECT_TRUE(Has(style, "\x1b[44m")) << style;  // blue
  EXPECT_FALSE(Has(closing, "\x1b[?1049l"));
  EXPECT_TRUE(Has(closing, "\x1b[H\x1b[JYELLOW\r\n")) << closing;
}

// A terminal with direct colour gets the VGA palette exactly.
TEST(Presenter, DirectColourTerminalGetsTheExactPalette) {
  const std::string dir = testing::TempDir() + "terminfo_" + std::to_string(getpid());
  const std::string src = dir + ".src";
  if (FILE* f = std::fopen(src.c_str(), "w")) {
    std::fputs("qvx-test-direct|xterm with direct colour,\n"
               "\tcolors#0x1000000, pairs#0x10000, RGB,\n"
               "\tsetab=\\E[48;2;%p1%{65536}%/%d;%p1%{256}%/%{255}%&%d;%p1%{255}%&%dm,\n"
               "\tsetaf=\\E[38;2;%p1%{65536}%/%d;%p1%{256}%/%{255}%&%d;%p1%{255}%&%dm,\n"
               "\tuse=xterm-256color,\n",
               f);
    std::fclose(f);
  }
  const bool compiled = std::system(("mkdir -p " + dir + " && tic -x -o " + dir + " " + src + " 2>/dev/null").c_str()) == 0;
  std::remove(src.c_str());
  if (!compiled) GTEST_SKIP() << "tic cannot compile a terminal description";
  setenv("TERMINFO", dir.c_str(), 1);
  std::string out;
  {
    Clear();
    Text(3, 3, "XYZZY", 0x4E);  // yellow on red
    termtest::PtySession pty("qvx-test-direct");
    ASSERT_TRUE(pty.ok());
    kbhit();
    out = pty.Take();
  }
  unsetenv("TERMINFO");
  std::system(("rm -rf " + dir).c_str());
  EXPECT_TRUE(Has(out, "38;2;255;255;85")) << out;
  EXPECT_TRUE(Has(out, "48;2;170;0;0")) << out;
  EXPECT_TRUE(Has(out, "XYZZY"));
}

TEST(Presenter, TerminalThatAnnouncesTrueColourGetsTheExactPalette) {
  if (access("/usr/share/terminfo/x/xterm-direct", R_OK) != 0 && access("/lib/terminfo/x/xterm-direct", R_OK) != 0) {
    GTEST_SKIP() << "no xterm-direct terminal description (ncurses-term)";
  }
  std::string out;
  {
    Clear();
    Text(3, 3, "XYZZY", 0x6E);  // yellow on brown
    termtest::PtySession pty("xterm-256color", 80, 25, "truecolor");
    ASSERT_TRUE(pty.ok());
    kbhit();
    out = pty.Take();
  }
  EXPECT_TRUE(Has(out, "38:2::255:255:85")) << out;
  EXPECT_TRUE(Has(out, "48:2::170:85:0")) << out;  // brown is #AA5500
  EXPECT_TRUE(Has(out, "XYZZY"));
}

TEST(Presenter, UnknownTerminalTypeIsShownAsAnXterm) {
  std::string out;
  {
    Clear();
    Text(3, 3, "XYZZY", 0x1E);
    termtest::PtySession pty("no-such-terminal-here");
    ASSERT_TRUE(pty.ok());
    kbhit();
    out = pty.Take();
  }
  EXPECT_TRUE(Has(out, "\x1b[?1049h")) << out;
  EXPECT_TRUE(Has(out, "XYZZY")) << out;
}

TEST(Presenter, StandardOutputWritesIntoThePageAtTheCursor) {
  std::string row;
  uint8_t x = 0, y = 0;
  {
    Clear();
    termtest::PtySession pty("xterm-256color");
    ASSERT_TRUE(pty.ok());
    Goto(3, 2);
    std::printf("hi %d\n", 42);
    for (int i = 3; i < 8; ++i) row += static_cast<char>(VideoMemory()[2 * 160 + i * 2]);
    x = machine::terminal::Cursor().col;
    y = machine::terminal::Cursor().row;
  }
  EXPECT_EQ(row, "hi 42");
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 3);
}

}  // namespace
