// qvxplay in a terminal (tmux): the start-up lines, the status line, a key
// that stops playback, the setup screen, and the terminal as it is left.
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "tests/support/shell.h"
#include "tests/support/song_image.h"

namespace playtest {
namespace {

using qvxtest::Shell;
using qvxtest::Quote;

// The text of `line` (UTF-8) from screen column `x` on.
std::string FromColumn(const std::string& line, int x) {
  size_t i = 0;
  for (int col = 0; col < x && i < line.size(); ++col) {
    ++i;
    while (i < line.size() && (static_cast<uint8_t>(line[i]) & 0xC0) == 0x80) ++i;
  }
  return line.substr(i);
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

class PlayerInTerminal : public InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    if (std::string(QVX_TMUX).empty() || !fs::exists(QVX_TMUX)) GTEST_SKIP() << "no tmux";
    program_ = fs::path(QVX_BIN_DIR) / "qvxplay";
    if (!fs::exists(program_)) GTEST_SKIP() << "qvxplay not built";
    socket_ = "qvxplay" + std::to_string(getpid());
  }
  void TearDown() override {
    if (!socket_.empty()) Tmux("kill-server");
    InTempDir::TearDown();
  }

  std::string Tmux(const std::string& args) {
    return Shell(std::string(QVX_TMUX) + " -L " + socket_ + " " + args + " 2>/dev/null");
  }
  void Start(const std::string& args) {
    // The shell stays after the program, so that the terminal can be
    // looked at as the program left it.
    // A server that was just killed may still be going away and take the
    // new session with it: start again until the session is there.
    for (int attempt = 0; attempt < 50; ++attempt) {
      Tmux("new-session -d -s s -x 80 -y 25 " +
           Quote("cd " + Quote(Dir().string()) + " && " + Quote(program_.string()) +
                 " --midi-out=raw:midi.raw " + args + "; echo $? > status.txt; exec sleep 60"));
      if (Trim(Tmux("has-session -t s && echo up")) == "up") return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    std::istringstream in(Tmux("capture-pane -p -t s"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    lines.resize(25);
    return lines;
  }
  // The entry of the setup screen that stands out in a colour of its own
  // (its text follows a colour change), 0 to 4; -1 for none or more than one.
  int Highlighted() {
    std::vector<std::string> coloured;
    std::istringstream in(Tmux("capture-pane -e -p -t s"));
    for (std::string l; std::getline(in, l);) coloured.push_back(l);
    coloured.resize(25);
    int found = -1;
    for (int i = 0; i < 5; ++i) {
      if (coloured[static_cast<size_t>(9 + 2 * i)].find("m0x3") == std::string::npos) continue;
      if (found >= 0) return -1;
      found = i;
    }
    return found;
  }
  std::string Format(const std::string& f) { return Trim(Tmux("display-message -p -t s '" + f + "'")); }
  // Waits until `ok` holds; false after 10 s.
  template <typename F>
  bool WaitFor(F ok) {
    for (int i = 0; i < 200; ++i) {
      if (ok()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool WaitText(int y, int x, const std::string& text) {
    return WaitFor([&] { return FromColumn(Lines()[static_cast<size_t>(y)], x).rfind(text, 0) == 0; });
  }
  // Waits for the program to end; its exit status, or -1 after 10 s.
  int WaitExit() {
    if (!WaitFor([&] { return !Trim(ReadText("status.txt")).empty(); })) return -1;
    return std::stoi(ReadText("status.txt"));
  }

  fs::path program_;
  std::string socket_;
};

TEST_F(PlayerInTerminal, StatusLineAndTheWaysToStopPlayback) {
  WriteFile("qvxtrack.cfg", {0x30, 0x03});
  SongImage s;
  s.last = 2;
  s.patterns.assign(3, EmptyPattern());
  s.patterns[0].track[0].row[0] = {60, 1, 100, 0, 0};
  WriteFile("LONG.QVX", s.Image());
  const struct {
    const char* keys;
    int status;
  } ways[] = {{"q", 0}, {"Enter", 0}, {"C-c", 130}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.keys);
    std::error_code ec;
    fs::remove("status.txt", ec);
    Start("LONG.QVX");
    ASSERT_TRUE(WaitText(5, 0, "Pattern:  1 of  3 / Line:")) << Lines()[5];
    const std::vector<std::string> l = Lines();
    EXPECT_EQ(l[0].rfind("QVX File Player", 0), 0u) << l[0];
    EXPECT_EQ(Trim(l[1]), "MPU-401 or compatible detected");
    EXPECT_EQ(Trim(l[2]), "XMS manager version 3.0 detected");
    EXPECT_EQ(Trim(l[3]), "600kB XMS used");
    EXPECT_EQ(Trim(l[4]), "Song loaded successfully, enjoy your MT-32...");
    EXPECT_EQ(Format("#{cursor_flag}"), "0") << "the cursor is hidden while playing";
    // The line counts on.
    const std::string first = Lines()[5];
    EXPECT_TRUE(WaitFor([&] { return Lines()[5] != first; }));

    Tmux(std::string("send-keys -t s ") + way.keys);
    EXPECT_EQ(WaitExit(), way.status);
    EXPECT_EQ(Format("#{cursor_flag}"), "1") << "the cursor is shown again";
    EXPECT_EQ(Format("#{alternate_on}"), "0") << "the terminal is back on its normal screen";
    // Stopped early (the song's 192 rows at 0.1 s would take 19 s), with
    // all notes off.
    const Bytes midi = ReadFile("midi.raw");
    ASSERT_GE(midi.size(), 27u);
    EXPECT_EQ(Bytes(midi.end() - 3, midi.end()), (Bytes{0xB9, 0x7B, 0x00}));
    Tmux("kill-server");
  }
}

// The reason a song cannot be opened stays readable after the player's
// screen has closed.
TEST_F(PlayerInTerminal, CannotOpenStaysReadable) {
  WriteFile("qvxtrack.cfg", {0x30, 0x03});
  Start("NOSUCH.QVX");
  EXPECT_EQ(WaitExit(), 1);
  EXPECT_TRUE(WaitFor([&] {
    for (const std::string& l : Lines()) {
      if (Trim(l) == "Cannot open NOSUCH.QVX: No such file or directory") return true;
    }
    return false;
  })) << Tmux("capture-pane -p -t s");
  EXPECT_EQ(Format("#{alternate_on}"), "0");
}

// Without keys from the terminal nobody could make the choice: the setup
// says so, leaves the configuration file alone and ends with 1.
class BlindSetup : public PlayerInTerminal {
 protected:
  void Check(const std::string& args) {
    WriteFile("qvxtrack.cfg", {0x10, 0x03});
    Start(args);
    EXPECT_EQ(WaitExit(), 1);
    EXPECT_EQ(ReadFile("qvxtrack.cfg"), (Bytes{0x10, 0x03}));
    EXPECT_EQ(Trim(Lines()[0]), "Setup needs a terminal to run on; qvxtrack.cfg not changed");
    EXPECT_EQ(Format("#{alternate_on} #{cursor_flag}"), "0 1");
  }
};
TEST_F(BlindSetup, SetupFromDevNull) { Check("/setup </dev/null"); }
TEST_F(BlindSetup, EmptyArgumentFromDevNull) { Check("\"\" </dev/null"); }

TEST_F(PlayerInTerminal, SetupScreen) {
  Start("/s");
  ASSERT_TRUE(WaitText(3, 31, "QVX Tracker Setup"));
  EXPECT_TRUE(WaitText(7, 31, "Select MPU-401 port"));
  const char* ports[] = {"0x300", "0x310", "0x320", "0x330", "0x340"};
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(WaitText(9 + 2 * i, 38, ports[i])) << ports[i];
  // Without a configuration file the screen opens on the port where the
  // virtual PC's interface answers, 0x330.
  EXPECT_EQ(Highlighted(), 3);
  // The highlight follows the arrows and stops at both ends.
  const struct {
    const char* keys;
    int entry;
  } moves[] = {{"Up Up Up", 0}, {"Up", 0}, {"Down", 1}, {"Down Down Down Down", 4}, {"Down", 4}, {"Up Up", 2}};
  for (const auto& m : moves) {
    SCOPED_TRACE(m.keys);
    Tmux(std::string("send-keys -t s ") + m.keys);
    EXPECT_TRUE(WaitFor([&] { return Highlighted() == m.entry; })) << Highlighted();
  }
  Tmux("send-keys -t s Enter");
  EXPECT_EQ(WaitExit(), 0);
  EXPECT_EQ(ReadFile("qvxtrack.cfg"), (Bytes{0x20, 0x03}));
  EXPECT_EQ(Format("#{cursor_flag}"), "1");
}

}  // namespace
}  // namespace playtest
