// qvxtrack in a real terminal: tmux runs the program as a person would, keys
// go in with send-keys, the screen comes back with capture-pane, the MIDI
// bytes go to a raw file. Skipped where tmux is missing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

Bytes ReadFile(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool Contains(const Bytes& hay, const Bytes& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

class Terminal : public ::testing::Test {
 protected:
  std::string dir, sock;
  bool started = false;

  void SetUp() override {
    const std::string tmux = QVX_TMUX;
    if (tmux.empty() || access(tmux.c_str(), X_OK) != 0) GTEST_SKIP() << "tmux is not installed";
    char tmpl[] = "/tmp/qvxtrack-term-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    sock = dir + "/tmux.sock";
    std::ofstream(dir + "/qvxtrack.cfg", std::ios::binary).write("\x30\x03", 2);
  }
  void TearDown() override {
    if (started) Tmux("kill-server");
    if (!dir.empty()) Shell("rm -rf '" + dir + "'");
  }

  std::string Tmux(const std::string& args) {
    return Shell(std::string(QVX_TMUX) + " -S '" + sock + "' " + args + " 2>&1");
  }
  // Starts `command` in a fresh 80x25 pane in the test folder; the pane
  // stays after the program ends so that its last screen can be read.
  void Start(const std::string& command) {
    const std::string cmd = "cd '" + dir + "' && exec " + command;
    Tmux("-f /dev/null new-session -d -s t -x 80 -y 25 \"" + cmd + "\"");
    Tmux("set-option -t t remain-on-exit on");
    started = true;
  }
  void StartEditor() {
    Start(std::string("env TERM=xterm-256color ") + QVXTRACK_BIN + " --midi-out=raw:" + dir + "/midi.raw");
  }
  std::string Screen(bool escapes = false) {
    return Tmux(std::string("capture-pane -p -t t") + (escapes ? " -e" : ""));
  }
  void Keys(const std::string& keys) { Tmux("send-keys -t t " + keys); }
  // Waits up to 10 s for `pred` on the screen text.
  bool WaitFor(const std::function<bool(const std::string&)>& pred, bool escapes = false) {
    for (int i = 0; i < 200; i++) {
      if (pred(Screen(escapes))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool WaitForText(const std::string& text) {
    return WaitFor([&](const std::string& s) { return s.find(text) != std::string::npos; });
  }
  bool WaitGone(const std::string& text) {
    return WaitFor([&](const std::string& s) { return s.find(text) == std::string::npos; });
  }
  bool Dead() { return Tmux("display-message -p -t t '#{pane_dead}'").rfind("1", 0) == 0; }
  int ExitStatus() {
    for (int i = 0; i < 200 && !Dead(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return std::atoi(Tmux("display-message -p -t t '#{pane_dead_status}'").c_str());
  }
  int Pid() { return std::atoi(Tmux("display-message -p -t t '#{pane_pid}'").c_str()); }
};

// Move, enter a note, play, stop, quit: what the terminal shows and what
// reaches the MIDI output.
TEST_F(Terminal, EditPlayStopQuit) {
  StartEditor();
  ASSERT_TRUE(WaitForText("Pattern:")) << Screen();
  const std::string first = Screen();
  EXPECT_NE(first.find("Pattern:   0/  0"), std::string::npos) << first;
  EXPECT_NE(first.find("Speed: 50"), std::string::npos) << first;
  EXPECT_NE(first.find("Channel: 1 - SlapBas2"), std::string::npos) << first;
  EXPECT_NE(first.find("Octave: 3"), std::string::npos) << first;
  EXPECT_NE(first.find("00... . ....."), std::string::npos) << first;

  Keys("Down z");
  ASSERT_TRUE(WaitForText("01C 3 1 .....")) << Screen();

  Keys("F5");
  ASSERT_TRUE(WaitForText("Press any key to stop playing...")) << Screen();
  Keys("Escape");
  ASSERT_TRUE(WaitGone("Press any key")) << Screen();
  EXPECT_NE(Screen().find("01C 3 1 ....."), std::string::npos);

  Keys("F10");
  ASSERT_TRUE(WaitForText("Do you really want to quit?")) << Screen();
  Keys("Left Enter");
  EXPECT_EQ(ExitStatus(), 0);
  const std::string last = Screen();
  EXPECT_NE(last.find("Bye..."), std::string::npos) << last;
  EXPECT_EQ(last.find("Pattern:"), std::string::npos) << last;

  const Bytes midi = ReadFile(dir + "/midi.raw");
  const Bytes programs = {0xC1, 0x45, 0xC2, 0x30, 0xC3, 0x5F, 0xC4, 0x4E,
                          0xC5, 0x29, 0xC6, 0x03, 0xC7, 0x6E, 0xC8, 0x7A};
  ASSERT_GE(midi.size(), programs.size());
  EXPECT_TRUE(std::equal(programs.begin(), programs.end(), midi.begin()));
  EXPECT_TRUE(Contains(midi, {0x91, 0x24, 0x40}));  // audition and playback
  EXPECT_TRUE(Contains(midi, {0xB1, 0x7B, 0x00}));  // stopped
}

// SIGTERM during playback ends the editor as quitting does and keeps the
// unsaved song, each pattern with its own edits.
TEST_F(Terminal, TerminationDuringPlaybackRescuesTheSong) {
  StartEditor();
  ASSERT_TRUE(WaitForText("Pattern:")) << Screen();
  Keys("z");  // C3 in pattern 0
  ASSERT_TRUE(WaitForText("00C 3 1")) << Screen();
  Keys("Escape i");  // insert a pattern (Alt+I)
  ASSERT_TRUE(WaitForText("Pattern:   0/  1")) << Screen();
  Keys("Escape n");  // next pattern (Alt+N)
  ASSERT_TRUE(WaitForText("Pattern:   1/  1")) << Screen();
  Keys("Up x");  // D3 in pattern 1, row 0 (the cursor is on row 1)
  ASSERT_TRUE(WaitForText("00D 3 1")) << Screen();
  Keys("F5");
  ASSERT_TRUE(WaitForText("Press any key to stop playing...")) << Screen();
  ASSERT_EQ(kill(Pid(), SIGTERM), 0);
  EXPECT_EQ(ExitStatus(), 128 + SIGTERM);
  const std::string last = Screen();
  EXPECT_NE(last.find("Bye..."), std::string::npos) << last;
  const size_t at = last.find("Unsaved song written to ");
  ASSERT_NE(at, std::string::npos) << last;
  std::string name = last.substr(at + 24);
  name = name.substr(0, name.find_first_of(" \n"));
  const Bytes song = ReadFile(dir + "/" + name);
  ASSERT_EQ(song.size(), 55u + 2 * 5376u) << name;
  EXPECT_EQ(song[55], 36);         // pattern 0, track 0, row 0
  EXPECT_EQ(song[55 + 5376], 38);  // pattern 1, track 0, row 0
  const Bytes midi = ReadFile(dir + "/midi.raw");
  EXPECT_TRUE(Contains(midi, {0xB9, 0x7B, 0x00}));  // playback was stopped
}

// SETUP.BAT beside the programs runs the port setup: Down, Enter stores
// port 0x310.
TEST_F(Terminal, SetupBatStoresThePort) {
  const std::string bat = std::string(QVXTRACK_BIN).substr(0, std::string(QVXTRACK_BIN).rfind('/')) + "/SETUP.BAT";
  ASSERT_EQ(access(bat.c_str(), X_OK), 0) << bat;
  unlink((dir + "/qvxtrack.cfg").c_str());
  Start("env TERM=xterm-256color " + bat);
  ASSERT_TRUE(WaitForText("Select MPU-401 port")) << Screen();
  Keys("Down Enter");
  EXPECT_EQ(ExitStatus(), 0);
  EXPECT_EQ(ReadFile(dir + "/qvxtrack.cfg"), (Bytes{0x10, 0x03}));
}

}  // namespace
