// qvxplay in a terminal (tmux): the start-up lines, the status line, a key
// that stops playback, the setup screen, and the terminal as it is left.
#include <string>
#include <vector>

#include "tests/support/shell.h"
#include "tests/support/song_image.h"
#include "tests/support/tmux.h"

namespace playtest {
namespace {

using qvxtest::Quote;

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

class PlayerInTerminal : public InTempDir, protected qvxtest::Tmux {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    if (!qvxtest::HaveTmux()) GTEST_SKIP() << "no tmux";
    program_ = fs::path(QVX_BIN_DIR) / "qvxplay";
    if (!fs::exists(program_)) GTEST_SKIP() << "qvxplay not built";
  }
  void TearDown() override {
    Kill();
    InTempDir::TearDown();
  }

  void Start(const std::string& args) {
    // The shell stays after the program, so that the terminal can be
    // looked at as the program left it.
    qvxtest::Tmux::Start("cd " + Quote(Dir().string()) + " && " + Quote(program_.string()) +
                         " --midi-out=raw:midi.raw " + args + "; echo EXIT=$?; exec sleep 60");
  }
  // The entry of the setup screen that stands out in a colour of its own
  // (its text follows a colour change), 0 to 4; -1 for none or more than one.
  int Highlighted() {
    const std::vector<std::string> coloured = Lines(true);
    int found = -1;
    for (int i = 0; i < 5; ++i) {
      if (coloured[static_cast<size_t>(9 + 2 * i)].find("m0x3") == std::string::npos) continue;
      if (found >= 0) return -1;
      found = i;
    }
    return found;
  }

  fs::path program_;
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
    Start("LONG.QVX");
    ASSERT_TRUE(WaitAt(5, 0, "Pattern:  1 of  3 / Line:")) << Lines()[5];
    const std::vector<std::string> l = Lines();
    EXPECT_EQ(l[0].rfind("QVX File Player", 0), 0u) << l[0];
    EXPECT_EQ(Trim(l[1]), "MPU-401 or compatible detected");
    EXPECT_EQ(Trim(l[2]), "XMS manager version 3.0 detected");
    EXPECT_EQ(Trim(l[3]), "600kB XMS used");
    EXPECT_EQ(Trim(l[4]), "Song loaded successfully, enjoy your MT-32...");
    EXPECT_EQ(Format("#{cursor_flag}"), "0") << "the cursor is hidden while playing";
    // The line counts on.
    const std::string first = Lines()[5];
    EXPECT_TRUE(Until([&] { return Lines()[5] != first; }));

    Keys(way.keys);
    EXPECT_EQ(ExitStatus(), way.status);
    EXPECT_EQ(Format("#{cursor_flag}"), "1") << "the cursor is shown again";
    EXPECT_EQ(Format("#{alternate_on}"), "0") << "the terminal is back on its normal screen";
    // Stopped early (the song's 192 rows at 0.1 s would take 19 s), with
    // all notes off.
    const Bytes midi = ReadFile("midi.raw");
    ASSERT_GE(midi.size(), 27u);
    EXPECT_EQ(Bytes(midi.end() - 3, midi.end()), (Bytes{0xB9, 0x7B, 0x00}));
    Kill();
  }
}

// The reason a song cannot be opened stays readable after the player's
// screen has closed.
TEST_F(PlayerInTerminal, CannotOpenStaysReadable) {
  WriteFile("qvxtrack.cfg", {0x30, 0x03});
  Start("NOSUCH.QVX");
  EXPECT_EQ(ExitStatus(), 1);
  EXPECT_TRUE(Until([&] {
    for (const std::string& l : Lines()) {
      if (Trim(l) == "Cannot open NOSUCH.QVX: No such file or directory") return true;
    }
    return false;
  })) << Screen();
  EXPECT_EQ(Format("#{alternate_on}"), "0");
}

// Without keys from the terminal nobody could make the choice: the setup
// says so, leaves the configuration file alone and ends with 1.
class BlindSetup : public PlayerInTerminal {
 protected:
  void Check(const std::string& args) {
    WriteFile("qvxtrack.cfg", {0x10, 0x03});
    Start(args);
    EXPECT_EQ(ExitStatus(), 1);
    EXPECT_EQ(ReadFile("qvxtrack.cfg"), (Bytes{0x10, 0x03}));
    EXPECT_EQ(Trim(Lines()[0]), "Setup needs a terminal to run on; qvxtrack.cfg not changed");
    EXPECT_EQ(Format("#{alternate_on} #{cursor_flag}"), "0 1");
  }
};
TEST_F(BlindSetup, SetupFromDevNull) { Check("/setup </dev/null"); }
TEST_F(BlindSetup, EmptyArgumentFromDevNull) { Check("\"\" </dev/null"); }

TEST_F(PlayerInTerminal, SetupScreen) {
  Start("/s");
  ASSERT_TRUE(WaitAt(3, 31, "QVX Tracker Setup"));
  EXPECT_TRUE(WaitAt(7, 31, "Select MPU-401 port"));
  const char* ports[] = {"0x300", "0x310", "0x320", "0x330", "0x340"};
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(WaitAt(9 + 2 * i, 38, ports[i])) << ports[i];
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
    Keys(m.keys);
    EXPECT_TRUE(Until([&] { return Highlighted() == m.entry; })) << Highlighted();
  }
  Keys("Enter");
  EXPECT_EQ(ExitStatus(), 0);
  EXPECT_EQ(ReadFile("qvxtrack.cfg"), (Bytes{0x20, 0x03}));
  EXPECT_EQ(Format("#{cursor_flag}"), "1");
}

}  // namespace
}  // namespace playtest
