// Key decoding: raw terminal bytes to console codes, through the stream
// decoder (pipes, files) and through ncurses on a pseudo terminal (a real
// terminal's path), for the forms of xterm, tmux, kitty, Konsole and the
// Linux console.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/pc/cpu.h"
#include "platform/pc/devices.h"
#include "platform/keycodes.h"
#include "platform/terminal/keydecode.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "tests/platform/terminal/pty_harness.h"

namespace {

using Codes = std::vector<uint8_t>;

struct Case {
  const char* what;
  std::string bytes;
  Codes codes;
};

std::vector<Case> Cases() {
  return {
      {"Up (application mode)", "\x1bOA", {0, kExtUp}},
      {"Up (normal mode)", "\x1b[A", {0, kExtUp}},
      {"Down Left Right", "\x1b[B\x1b[D\x1bOC", {0, 0x50, 0, 0x4B, 0, 0x4D}},
      {"Home End", "\x1b[H\x1bOF", {0, 0x47, 0, 0x4F}},
      {"Home End (tilde)", "\x1b[1~\x1b[4~", {0, 0x47, 0, 0x4F}},
      {"PgUp PgDn Ins Del", "\x1b[5~\x1b[6~\x1b[2~\x1b[3~", {0, 0x49, 0, 0x51, 0, 0x52, 0, 0x53}},
      {"F1 F4 F5 F10", "\x1bOP\x1bOS\x1b[15~\x1b[21~", {0, 0x3B, 0, 0x3E, 0, 0x3F, 0, 0x44}},
      {"F11 F12", "\x1b[23~\x1b[24~", {0, 0x85, 0, 0x86}},
      {"Alt+Up xterm", "\x1b[1;3A", {0, kExtAltUp}},
      {"Alt+Left Alt+Right Alt+Down", "\x1b[1;3D\x1b[1;3C\x1b[1;3B", {0, 0x9B, 0, 0x9D, 0, 0xA0}},
      {"Ctrl+Left Ctrl+Right Ctrl+Up Ctrl+Down", "\x1b[1;5D\x1b[1;5C\x1b[1;5A\x1b[1;5B",
       {0, 0x73, 0, 0x74, 0, 0x8D, 0, 0x91}},
      {"Ctrl+Home Ctrl+End Ctrl+PgUp Ctrl+PgDn", "\x1b[1;5H\x1b[1;5F\x1b[5;5~\x1b[6;5~",
       {0, 0x77, 0, 0x75, 0, 0x84, 0, 0x76}},
      {"Ctrl+Ins Ctrl+Del", "\x1b[2;5~\x1b[3;5~", {0, 0x92, 0, 0x93}},
      {"Alt+Ins Alt+Del", "\x1b[2;3~\x1b[3;3~", {0, 0xA2, 0, 0xA3}},
      {"Shift+F3 xterm", "\x1b[1;2R", {0, kExtShiftF3}},
      {"Ctrl+F3 xterm", "\x1b[1;5R", {0, kExtCtrlF3}},
      {"Alt+F3 Alt+F4 Alt+F5", "\x1b[1;3R\x1b[1;3S\x1b[15;3~", {0, 0x6A, 0, 0x6B, 0, 0x6C}},
      {"Shift+F4 Shift+F5 Ctrl+F4 Ctrl+F5", "\x1b[1;2S\x1b[15;2~\x1b[1;5S\x1b[15;5~",
       {0, 0x57, 0, 0x58, 0, 0x61, 0, 0x62}},
      {"Ctrl+F10", "\x1b[21;5~", {0, kExtCtrlF10}},
      {"Shift/Ctrl/Alt+F11 F12", "\x1b[23;2~\x1b[24;5~\x1b[23;3~", {0, 0x87, 0, 0x8A, 0, 0x8B}},
      {"Shift+Tab", "\x1b[Z", {0, kExtShiftTab}},
      {"kitty F3 Ctrl+F3", "\x1b[13~\x1b[13;5~", {0, 0x3D, 0, 0x60}},
      {"Konsole Shift+F3 Ctrl+F3", "\x1bO2R\x1bO5R", {0, 0x56, 0, 0x60}},
      {"Linux F1 F5", "\x1b[[A\x1b[[E", {0, 0x3B, 0, 0x3F}},
      {"Linux Shift+F3 Shift+F5 Shift+F10", "\x1b[25~\x1b[28~\x1b[34~", {0, 0x56, 0, 0x58, 0, 0x5D}},
      {"Alt+letters (meta sends escape)", "\x1bq\x1bP\x1b" "a\x1bm", {0, 0x10, 0, 0x19, 0, 0x1E, 0, 0x32}},
      {"Alt+digits - =", "\x1b" "1\x1b" "0\x1b-\x1b=", {0, 0x78, 0, 0x81, 0, 0x82, 0, 0x83}},
      {"ESC before Up Del F1 F12", "\x1b\x1b[A\x1b\x1b[3~\x1b\x1bOP\x1b\x1b[24~", {0, 0x98, 0, 0xA3, 0, 0x68, 0, 0x8C}},
      {"ESC before PgDn Home", "\x1b\x1b[6~\x1b\x1bOH", {0, 0xA1, 0, 0x97}},
      {"ordinary keys, Ctrl+Z, Ctrl+Y", "aQ5 ,\x1a\x19", {'a', 'Q', '5', ' ', ',', 0x1A, 0x19}},
      {"Enter Tab Backspace", "\r\t\x7f\x08", {0x0D, 0x09, 0x08, 0x08}},
      {"Ctrl+@ (NUL) is extended 03, not a lone 0", std::string("\0P", 2), {0, 0x03, 'P'}},
      {"UTF-8 as code page 437", "\xc3\xa9\xc3\x84", {0x82, 0x8E}},
      {"UTF-8 whose code page 437 code is a control byte's: the character", "\xe2\x99\xa5\xe2\x8c\x82\xe2\x97\x99",
       {0x03, 0x7F, 0x0A}},
      {"unknown sequences are dropped", "\x1b[200~x\x1b[?1;2c", {'x'}},
      {"a character past ASCII ends an unfinished sequence", "\x1b[1\xc3\xa9", {0x82}},
  };
}

Codes DecodeAll(const std::string& s, bool* brk = nullptr) {
  Codes out;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  size_t at = 0;
  while (at < s.size()) {
    const machine::keys::Decoded d = machine::keys::Decode(p + at, s.size() - at, true);
    if (d.consumed == 0) break;
    at += d.consumed;
    if (brk && d.brk) *brk = true;
    out.insert(out.end(), d.codes, d.codes + d.count);
  }
  return out;
}

TEST(KeyDecoder, TerminalFormsGiveConsoleCodes) {
  for (const Case& c : Cases()) EXPECT_EQ(DecodeAll(c.bytes), c.codes) << c.what;
}

TEST(KeyDecoder, EscapeWaitsForMoreUntilComplete) {
  const auto* esc = reinterpret_cast<const uint8_t*>("\x1b[1;3");
  // Not yet complete: nothing is taken.
  EXPECT_EQ(machine::keys::Decode(esc, 1, false).consumed, 0u);
  EXPECT_EQ(machine::keys::Decode(esc, 5, false).consumed, 0u);
  // The escape delay has passed: a lone ESC is the key Esc.
  const machine::keys::Decoded lone = machine::keys::Decode(esc, 1, true);
  EXPECT_EQ(lone.consumed, 1u);
  ASSERT_EQ(lone.count, 1u);
  EXPECT_EQ(lone.codes[0], 0x1B);
  // Esc then a key that has no Alt form: both keys.
  EXPECT_EQ(DecodeAll("\x1b!"), (Codes{0x1B, '!'}));
  EXPECT_EQ(DecodeAll("\x1b\x1b"), (Codes{0x1B, 0x1B}));
}

TEST(KeyDecoder, CtrlCIsABreakNotAKey) {
  bool brk = false;
  EXPECT_EQ(DecodeAll("a\x03" "b", &brk), (Codes{'a', 'b'}));
  EXPECT_TRUE(brk);
  // The heart typed as UTF-8 has the code 03 in code page 437: a key.
  bool heart_brk = false;
  EXPECT_EQ(DecodeAll("\xe2\x99\xa5", &heart_brk), (Codes{0x03}));
  EXPECT_FALSE(heart_brk);
}

// Keys typed into a pseudo terminal and read by ncurses, as on a real
// terminal, with the terminfo of `term`.
void TypeCases(const char* term) {
  std::vector<std::string> failures;
  {
    termtest::PtySession pty(term);
    ASSERT_TRUE(pty.ok());
    auto collect = [&](size_t want) {
      Codes got;
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
      while (got.size() < want && std::chrono::steady_clock::now() < until) {
        if (kbhit()) {
          got.push_back(static_cast<uint8_t>(getch()));
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      while (kbhit()) got.push_back(static_cast<uint8_t>(getch()));
      return got;
    };
    for (const Case& c : Cases()) {
      pty.Type(c.bytes);
      const Codes got = collect(c.codes.size());
      if (got != c.codes) {
        std::string s = std::string(c.what) + ":";
        for (uint8_t b : got) s += " " + std::to_string(b);
        failures.push_back(s);
      }
    }
    // A lone Esc is a key once the escape delay has passed.
    pty.Type("\x1b");
    if (collect(1) != Codes{0x1B}) failures.push_back("lone Esc");
  }
  for (const std::string& f : failures) ADD_FAILURE() << term << ": " << f;
}

TEST(TerminalKeys, XtermThroughNcurses) { TypeCases("xterm-256color"); }
TEST(TerminalKeys, LinuxConsoleThroughNcurses) { TypeCases("linux"); }
TEST(TerminalKeys, TmuxThroughNcurses) { TypeCases("tmux-256color"); }

TEST(TerminalKeys, CtrlCOnTheTerminalRequestsABreak) {
  bool woke = false;
  {
    termtest::PtySession pty("xterm-256color");
    ASSERT_TRUE(pty.ok());
    pty.Type("\x03");
    // No booted machine takes the break, so the wait for a key ends on it.
    const auto start = std::chrono::steady_clock::now();
    const int c = getch();
    woke = c == 0x1B && std::chrono::steady_clock::now() - start < std::chrono::seconds(2);
  }
  machine::ClearBreak();
  EXPECT_TRUE(woke);
}

// Ctrl-C ends a sequence that ncurses does not know and is still a break.
TEST(TerminalKeys, CtrlCInsideAnUnknownSequenceRequestsABreak) {
  bool requested = false;
  {
    termtest::PtySession pty("xterm-256color");
    ASSERT_TRUE(pty.ok());
    pty.Type("\x1b[\x03x");  // the x ends the wait for a key in any case
    getch();
    requested = machine::BreakPending();
  }
  machine::ClearBreak();
  EXPECT_TRUE(requested);
}

}  // namespace
