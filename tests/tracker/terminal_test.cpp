// qvxtrack in a real terminal: tmux runs the program as a person would, keys
// go in with send-keys, the screen comes back with capture-pane, the MIDI
// bytes go to a raw file. Skipped where tmux is missing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/shell.h"
#include "tests/support/files.h"
#include "tests/support/ro_mount.h"
#include "tests/support/tmux.h"

namespace {

using qvxtest::ReadFile;
using qvxtest::ReadText;
using qvxtest::Shell;

using Bytes = std::vector<uint8_t>;

bool Contains(const Bytes& hay, const Bytes& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// The colours of each cell of a `capture-pane -e` screen of 80 x 25.
std::vector<std::vector<qvxtest::Look>> ParseColours(const std::string& screen) {
  return qvxtest::LooksOf(screen, 25, 80);
}

class Terminal : public ::testing::Test, protected qvxtest::Tmux {
 protected:
  std::string dir;

  void SetUp() override {
    if (!qvxtest::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    char tmpl[] = "/tmp/qvxtrack-term-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::ofstream(dir + "/qvxtrack.cfg", std::ios::binary).write("\x30\x03", 2);
  }
  void TearDown() override {
    Kill();
    if (!dir.empty()) Shell("rm -rf '" + dir + "'");
  }

  // Starts `command` in a fresh 80x25 pane in the test folder. A shell
  // around it notes the program's process id, and after it ends prints its
  // exit status and keeps the pane, so that its last screen can be read.
  // The terminal's modes before and after (stty -g) go to stty.before and
  // stty.after.
  void Start(const std::string& command) {
    const std::string inner = "echo $$ > pid; exec " + command;
    qvxtest::Tmux::Start("cd '" + dir + "' && stty -g > stty.before; sh -c '" + inner +
                         "'; s=$?; stty -g > stty.after; echo EXIT=$s; sleep 60");
  }
  void StartEditor() {
    Start(std::string("env TERM=xterm-256color ") + QVXTRACK_BIN + " --midi-out=raw:" + dir + "/midi.raw");
  }
  int Pid() {
    return std::atoi(ReadText(dir + "/pid").c_str());
  }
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

  // Colours on an xterm-256 terminal: the VGA colours in the nearest colours
  // of the 256 (black 16, blue 19, red 124, brown 130, light grey 248,
  // yellow 227, bright white 231).
  const auto col = ParseColours(Screen(true));
  struct Spot {
    const char* what;
    int x, y, fg, bg;
  } spots[] = {
      {"frame", 0, 0, 248, 130},       {"frame below the grid", 79, 24, 248, 130},
      {"label", 41, 1, 231, 130},      {"value", 50, 1, 231, 16},
      {"track header", 2, 3, 231, 19}, {"row number", 0, 4, 231, 130},
      {"accent row cell", 2, 4, 227, 16}, {"plain row cell", 2, 5, 248, 16},
      {"separator", 13, 4, 130, 16},   {"effects lane", 75, 5, 248, 16},
  };
  for (const Spot& s : spots) {
    EXPECT_EQ(col[s.y][s.x].fg, s.fg) << s.what;
    EXPECT_EQ(col[s.y][s.x].bg, s.bg) << s.what;
  }

  Keys("Down z");
  ASSERT_TRUE(WaitForText("01C 3 1 .....")) << Screen();

  Keys("F5");
  ASSERT_TRUE(WaitForText("Press any key to stop playing...")) << Screen();
  const auto box = ParseColours(Screen(true));
  EXPECT_EQ(box[11][25].fg, 231);
  EXPECT_EQ(box[11][25].bg, 124);
  EXPECT_EQ(box[10][23].bg, 124);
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

// The alternatives of F10 from a terminal: Esc and 0 typed together (which
// arrive as Alt+0) and Esc, a pause, then 0 (the Meta prefix). Esc in the
// box still cancels at once.
TEST_F(Terminal, EscDigitIsAFunctionKey) {
  StartEditor();
  ASSERT_TRUE(WaitForText("Pattern:")) << Screen();
  Keys("Escape 0");
  ASSERT_TRUE(WaitForText("Do you really want to quit?")) << Screen();
  Keys("Escape");
  ASSERT_TRUE(WaitGone("Do you really want to quit?")) << Screen();
  Keys("Escape");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Keys("0");
  ASSERT_TRUE(WaitForText("Do you really want to quit?")) << Screen();
  Keys("Left Enter");
  EXPECT_EQ(ExitStatus(), 0);
}

// Line `n` of the screen text.
std::string LineOf(const std::string& screen, int n) {
  size_t at = 0;
  for (int i = 0; i < n && at != std::string::npos; i++) {
    at = screen.find('\n', at);
    if (at != std::string::npos) at++;
  }
  if (at == std::string::npos) return "";
  return screen.substr(at, screen.find('\n', at) - at);
}

// Mistakes made cheap, as a user meets them: an Esc that is shown and
// forgotten after a second, undo and redo with Ctrl+Z, Ctrl+Y and Alt+Z
// (the program is not suspended), the help screen, the quit box that names
// unsaved changes, the save confirmation, and a load that starts a new
// history.
TEST_F(Terminal, UndoHelpAndTheEscThatWaitsASecond) {
  StartEditor();
  ASSERT_TRUE(WaitForText("Pattern:")) << Screen();
  Keys("z");
  ASSERT_TRUE(WaitForText("00C 3 1")) << Screen();
  // A stray Esc shows, then is forgotten: d is a note, not "delete pattern".
  Keys("Escape");
  ASSERT_TRUE(WaitFor([](const std::string& s) { return LineOf(s, 2).find("Esc") != std::string::npos; }))
      << Screen();
  ASSERT_TRUE(WaitFor([](const std::string& s) { return LineOf(s, 2).find("Esc") == std::string::npos; }))
      << Screen();
  Keys("d");
  ASSERT_TRUE(WaitForText("01D#3 1")) << Screen();
  // Undo and redo.
  Keys("C-z");
  ASSERT_TRUE(WaitForText("01... . .....")) << Screen();
  Keys("C-y");
  ASSERT_TRUE(WaitForText("01D#3 1")) << Screen();
  Keys("M-z");
  ASSERT_TRUE(WaitForText("01... . .....")) << Screen();
  EXPECT_NE(Screen().find("00C 3 1"), std::string::npos);

  // F1: the keys in pages, closed by any other key.
  Keys("F1");
  ASSERT_TRUE(WaitForText("Page 1 of 5")) << Screen();
  EXPECT_NE(Screen().find("Ctrl+Z (Alt+Z)"), std::string::npos) << Screen();
  Keys("PageDown");
  ASSERT_TRUE(WaitForText("Page 2 of 5")) << Screen();
  Keys("q");
  ASSERT_TRUE(WaitGone("Keys of the editor")) << Screen();
  EXPECT_NE(Screen().find("01... . ....."), std::string::npos) << "q was entered: " << Screen();

  // The quit box says that the song has unsaved changes.
  Keys("F10");
  ASSERT_TRUE(WaitForText("Do you really want to quit?")) << Screen();
  EXPECT_NE(Screen().find("Song has unsaved changes"), std::string::npos) << Screen();
  Keys("Escape");
  ASSERT_TRUE(WaitGone("Do you really want to quit?")) << Screen();

  // A save ends with a confirmation naming the file, until the next key.
  Keys("F2 s o n g 1 Enter");
  ASSERT_TRUE(WaitForText("Saved song1.QVX")) << Screen();
  Keys("Down");
  ASSERT_TRUE(WaitGone("Saved song1.QVX")) << Screen();
  Keys("F10");
  ASSERT_TRUE(WaitForText("Do you really want to quit?")) << Screen();
  EXPECT_EQ(Screen().find("unsaved"), std::string::npos) << Screen();
  Keys("Escape");
  ASSERT_TRUE(WaitGone("Do you really want to quit?")) << Screen();
  // The history survives the save: the note typed before it goes.
  Keys("C-z");
  ASSERT_TRUE(WaitForText("00... . .....")) << Screen();
  // A load starts a new history: nothing to undo afterwards. The undo made
  // a change since the save, so the load asks first.
  Keys("F3");
  ASSERT_TRUE(WaitForText("Do you really want to load?")) << Screen();
  Keys("Left Enter");
  ASSERT_TRUE(WaitForText("Load file")) << Screen();
  Keys("s o n g 1 Enter");
  ASSERT_TRUE(WaitForText("00C 3 1")) << Screen();
  // Ctrl+Z and then a key that shows: once the channel has changed, the
  // undo has been taken, and it left the note.
  Keys("C-z ]");
  ASSERT_TRUE(WaitForText("Channel: 2")) << Screen();
  EXPECT_NE(Screen().find("00C 3 1"), std::string::npos) << Screen();
  Keys("F10 Left Enter");
  EXPECT_EQ(ExitStatus(), 0);
}

// The help screen holds every key and alternative of the README's key
// table, so that the two cannot drift apart.
TEST_F(Terminal, HelpListsTheKeysOfTheReadme) {
  const std::string text = ReadText(std::string(QVX_SOURCE_DIR) + "/README.md");
  const size_t from = text.find("## Keys of the editor");
  const size_t to = text.find("\n## ", from + 1);
  ASSERT_NE(from, std::string::npos);
  std::vector<std::string> keys;
  size_t at = from;
  while ((at = text.find("\n| ", at)) != std::string::npos && at < to) {
    at++;
    const std::string row = text.substr(at, text.find('\n', at) - at);
    std::vector<std::string> cells;
    size_t c = 1;
    for (size_t bar; (bar = row.find('|', c)) != std::string::npos; c = bar + 1) {
      std::string cell = row.substr(c, bar - c);
      cell.erase(std::remove(cell.begin(), cell.end(), '`'), cell.end());
      cell.erase(0, cell.find_first_not_of(' '));
      cell.erase(cell.find_last_not_of(' ') + 1);
      cells.push_back(cell);
    }
    if (cells.size() < 2 || cells[0] == "Key") continue;
    keys.push_back(cells[0]);
    if (cells.size() == 3 && !cells[1].empty()) keys.push_back(cells[1]);
  }
  ASSERT_GT(keys.size(), 40u);

  StartEditor();
  ASSERT_TRUE(WaitForText("Pattern:")) << Screen();
  Keys("F1");
  std::string pages;
  for (int page = 1; page <= 5; page++) {
    ASSERT_TRUE(WaitForText("Page " + std::to_string(page) + " of 5")) << Screen();
    pages += Screen();
    Keys("PageDown");
  }
  for (const std::string& k : keys) EXPECT_NE(pages.find(k), std::string::npos) << k;
  Keys("q F10 Left Enter");
  EXPECT_EQ(ExitStatus(), 0);
}

// Ctrl-C ends the editor as quitting does: the auditioned note is switched
// off, the screen cleared with "Bye...", the unsaved note kept.
TEST_F(Terminal, CtrlCEndsTheEditorLikeQuitting) {
  StartEditor();
  ASSERT_TRUE(WaitForText("Pattern:")) << Screen();
  Keys("z");
  ASSERT_TRUE(WaitForText("00C 3 1")) << Screen();
  Keys("C-c");
  EXPECT_EQ(ExitStatus(), 128 + SIGINT);
  const std::string last = Screen();
  EXPECT_EQ(last.rfind("Bye...\nUnsaved song written to ", 0), 0u) << last;
  const Bytes midi = ReadFile(dir + "/midi.raw");
  ASSERT_GE(midi.size(), 3u);
  EXPECT_EQ(Bytes(midi.end() - 3, midi.end()), (Bytes{0x91, 0x24, 0x00}));
}

// A new user's first start: the port setup (what SETUP.BAT runs) opens on
// the port where the virtual PC's interface answers (0x330), Enter stores
// it, and the editor then starts.
TEST_F(Terminal, SetupOpensOnTheAnsweringPort) {
  unlink((dir + "/qvxtrack.cfg").c_str());
  Start(std::string("env TERM=xterm-256color ") + QVXTRACK_BIN + " --midi-out=none /setup");
  ASSERT_TRUE(WaitForText("0x340")) << Screen();
  // The entry of 0x330 alone is highlighted (the terminal may still be
  // taking the first screen).
  auto only_0x330 = [](const std::string& screen) {
    const auto c = ParseColours(screen);
    for (int y : {9, 11, 13, 17}) {
      if (c[y][40].bg != c[9][40].bg) return false;
    }
    return c[15][40].bg != c[9][40].bg;
  };
  EXPECT_TRUE(WaitFor(only_0x330, true)) << Screen(true);
  Keys("Enter");
  EXPECT_EQ(ExitStatus(), 0);
  EXPECT_EQ(ReadFile(dir + "/qvxtrack.cfg"), (Bytes{0x30, 0x03}));
  StartEditor();
  ASSERT_TRUE(WaitForText("Pattern:")) << Screen();
  Keys("F10 Left Enter");
  EXPECT_EQ(ExitStatus(), 0);
}

// qvxtrack /setup in a folder on a read-only mount: the choice cannot be
// stored; it says so and ends with 1, so SETUP.BAT fails too.
TEST_F(Terminal, SetupThatCannotStoreThePortFails) {
  qvxtest::ReadOnlyFolder ro(dir + "/ro", [](const std::string& path) {
    std::ofstream(path + "/qvxtrack.cfg", std::ios::binary).write("\x10\x03", 2);
  });
  if (!ro.Ok()) GTEST_SKIP() << "cannot mount a read-only folder here";
  Start(std::string("env -C ro TERM=xterm-256color ") + QVXTRACK_BIN + " --midi-out=none /setup");
  ASSERT_TRUE(WaitForText("Select MPU-401 port")) << Screen();
  Keys("Down Enter");
  EXPECT_EQ(ExitStatus(), 1);
  EXPECT_NE(Screen().find("Cannot write qvxtrack.cfg"), std::string::npos) << Screen();
  EXPECT_EQ(ReadFile(dir + "/ro/qvxtrack.cfg"), (Bytes{0x10, 0x03}));
}

// `sig` during playback, in a folder that cannot take the rescue file: ended
// as SIGTERM ends it, the song rescued into $HOME and the place named,
// playback silenced, the terminal as it was.
class TerminalRescue : public Terminal {
 protected:
  void RescueIntoHomeOnSignal(int sig);
};

void TerminalRescue::RescueIntoHomeOnSignal(int sig) {
  qvxtest::ReadOnlyFolder ro(dir + "/ro", [](const std::string& path) {
    std::ofstream(path + "/qvxtrack.cfg", std::ios::binary).write("\x30\x03", 2);
  });
  if (!ro.Ok()) GTEST_SKIP() << "cannot mount a read-only folder here";
  const std::string home = dir + "/home";
  mkdir(home.c_str(), 0755);
  Start("env -C ro HOME=" + home + " TERM=xterm-256color " + QVXTRACK_BIN + " --midi-out=raw:" + dir +
          "/midi.raw");
  ASSERT_TRUE(WaitForText("Pattern:")) << Screen();
  Keys("z");
  ASSERT_TRUE(WaitForText("00C 3 1")) << Screen();
  Keys("F5");
  ASSERT_TRUE(WaitForText("Press any key to stop playing...")) << Screen();
  ASSERT_EQ(kill(Pid(), sig), 0);
  EXPECT_EQ(ExitStatus(), 128 + sig);
  const std::string rescued = home + "/RESCUE1.QVX";
  EXPECT_NE(Screen().find("Unsaved song written to " + rescued), std::string::npos) << Screen();
  const Bytes song = ReadFile(rescued);
  ASSERT_EQ(song.size(), 55u + 5376u);
  EXPECT_EQ(song[55], 36);
  EXPECT_TRUE(Contains(ReadFile(dir + "/midi.raw"), {0xB1, 0x7B, 0x00}));
  EXPECT_EQ(ReadFile(dir + "/stty.after"), ReadFile(dir + "/stty.before"));
  EXPECT_EQ(Format("#{alternate_on} #{cursor_flag}"), "0 1");
}

TEST_F(TerminalRescue, QuitSignalDuringPlaybackRescuesIntoHome) { RescueIntoHomeOnSignal(SIGQUIT); }
// SIGXFSZ sent from outside is a termination signal like SIGQUIT.
TEST_F(TerminalRescue, FileSizeSignalFromOutsideRescuesIntoHome) { RescueIntoHomeOnSignal(SIGXFSZ); }

// Saving past the file-size limit (prlimit --fsize): the kernel's SIGXFSZ makes it
// a failed save, the old file is kept and the editor goes on.
TEST_F(Terminal, SaveBeyondTheFileSizeLimitFailsAndTheEditorGoesOn) {
  const Bytes old(3000, 0x5A);
  std::ofstream(dir + "/SONG.QVX", std::ios::binary).write(reinterpret_cast<const char*>(old.data()), 3000);
  // 2048 bytes: less than a one-pattern song.
  Start(std::string("prlimit --fsize=2048 env TERM=xterm-256color ") + QVXTRACK_BIN + " --midi-out=none");
  ASSERT_TRUE(WaitForText("Pattern:")) << Screen();
  Keys("z F2");
  ASSERT_TRUE(WaitForText("Save as")) << Screen();
  Keys("s o n g Enter");
  ASSERT_TRUE(WaitForText("Save failed")) << Screen();
  EXPECT_EQ(ReadFile(dir + "/SONG.QVX"), old);
  Keys("Space");
  ASSERT_TRUE(WaitGone("Save failed")) << Screen();
  Keys("x");  // still editing: D3 on row 1, below the C3
  ASSERT_TRUE(WaitForText("01D 3 1")) << Screen();
  Keys("F10");
  ASSERT_TRUE(WaitForText("Do you really want to quit?")) << Screen();
  Keys("Left Enter");
  EXPECT_EQ(ExitStatus(), 0);
  EXPECT_EQ(Shell("cd '" + dir + "' && ls *.QVX *.\\$\\$* 2>/dev/null"), "SONG.QVX\n") << "no temporary file is left";
}

// A crash signal (here from outside) restores the terminal and switches the
// sounding note off before the editor dies of the signal.
TEST_F(Terminal, CrashSignalRestoresTheTerminalAndSilencesTheNote) {
  StartEditor();
  ASSERT_TRUE(WaitForText("Pattern:")) << Screen();
  Keys("z");  // the auditioned C3 sounds on channel 1
  ASSERT_TRUE(WaitForText("00C 3 1")) << Screen();
  ASSERT_EQ(kill(Pid(), SIGSEGV), 0);
  EXPECT_EQ(ExitStatus(), 128 + SIGSEGV);
  const Bytes midi = ReadFile(dir + "/midi.raw");
  ASSERT_GE(midi.size(), 6u);
  const Bytes on = {0x91, 0x24, 0x40};
  auto at = std::search(midi.begin(), midi.end(), on.begin(), on.end());
  ASSERT_NE(at, midi.end());
  EXPECT_TRUE(Contains(Bytes(at, midi.end()), {0xB1, 0x7B, 0x00}));
  EXPECT_EQ(ReadFile(dir + "/stty.after"), ReadFile(dir + "/stty.before"));
  EXPECT_EQ(Format("#{alternate_on} #{cursor_flag}"), "0 1");
}

// State of process `pid` from /proc: 'T' when stopped.
char ProcessState(int pid) {
  const Bytes stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::string s(stat.begin(), stat.end());
  const size_t paren = s.rfind(')');
  return paren == std::string::npos || paren + 2 >= s.size() ? '?' : s[paren + 2];
}

// Every thread of process `pid` is stopped: none can write any more.
bool AllThreadsStopped(int pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error))
    if (ProcessState(std::stoi(task.path().filename().string())) != 'T') return false;
  return !error;
}

// SIGTSTP during playback: the notes are silenced before the editor stops,
// the terminal is given back; SIGCONT brings the screen back and playback
// goes on. The editor runs as a shell with job control runs it, in a process
// group of its own that has the terminal (a stop signal is discarded in a
// process group that no shell watches).
TEST_F(Terminal, StopSignalSilencesPlaybackAndContinueGoesOn) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3 to start a foreground job";
  std::ofstream(dir + "/fg.py") << "import os, signal, sys\n"
                                   "os.setpgid(0, 0)\n"
                                   "signal.signal(signal.SIGTTOU, signal.SIG_IGN)\n"
                                   "os.tcsetpgrp(0, os.getpgrp())\n"
                                   "signal.signal(signal.SIGTTOU, signal.SIG_DFL)\n"
                                   "os.execvp(sys.argv[1], sys.argv[1:])\n";
  Start(std::string("/usr/bin/python3 fg.py env TERM=xterm-256color ") + QVXTRACK_BIN + " --midi-out=raw:" + dir +
        "/midi.raw");
  ASSERT_TRUE(WaitForText("Pattern:")) << Screen();
  // A note on every fourth row of pattern 0, channel 1.
  for (int row = 0; row < 64; row += 4) Keys("z Down Down Down");
  auto played = [&] { return ReadFile(dir + "/midi.raw"); };
  auto note_ons = [](const Bytes& b, size_t from) {
    int n = 0;
    for (size_t i = from; i + 2 < b.size(); i++) n += b[i] == 0x91 && b[i + 1] == 0x24 && b[i + 2] == 0x40;
    return n;
  };
  ASSERT_TRUE(WaitFor([&](const std::string&) { return note_ons(played(), 0) == 16; })) << "the notes auditioned";
  Keys("F5");
  ASSERT_TRUE(WaitForText("Press any key to stop playing...")) << Screen();
  const size_t before = played().size();
  ASSERT_TRUE(WaitFor([&](const std::string&) { return played().size() > before + 12; }));
  const int pid = Pid();
  ASSERT_EQ(kill(pid, SIGTSTP), 0);
  // Once every thread has stopped nothing more can be sent: the silence is
  // the last of it.
  ASSERT_TRUE(WaitFor([&](const std::string&) { return AllThreadsStopped(pid); }));
  const Bytes stopped = played();
  ASSERT_GE(stopped.size(), 3u);
  EXPECT_EQ(Bytes(stopped.end() - 3, stopped.end()), (Bytes{0xB1, 0x7B, 0x00}));
  EXPECT_TRUE(WaitFor([&](const std::string&) { return Format("#{alternate_on}") == "0"; }))
      << "the shell's screen while stopped";
  EXPECT_EQ(ProcessState(pid), 'T');
  EXPECT_EQ(played(), stopped) << "nothing is played while stopped";

  ASSERT_EQ(kill(pid, SIGCONT), 0);
  ASSERT_TRUE(WaitForText("Press any key to stop playing...")) << Screen();
  EXPECT_TRUE(WaitFor([&](const std::string&) { return note_ons(played(), stopped.size()) > 0; }))
      << "playback goes on";
  EXPECT_TRUE(WaitFor([&](const std::string&) { return Format("#{alternate_on}") == "1"; }))
      << "the editor's screen comes back";
  Keys("Space");
  ASSERT_TRUE(WaitGone("Press any key")) << Screen();
  Keys("F10");
  ASSERT_TRUE(WaitForText("Do you really want to quit?")) << Screen();
  Keys("Left Enter");
  EXPECT_EQ(ExitStatus(), 0);
  EXPECT_EQ(ReadFile(dir + "/stty.after"), ReadFile(dir + "/stty.before"));
}

// F7: the song plays with the editor on screen, the row being played on
// blue moving down the grid while no key is pressed; F8 stops it.
TEST_F(Terminal, LivePlaybackShowsThePlayingRowMoving) {
  StartEditor();
  ASSERT_TRUE(WaitForText("Pattern:")) << Screen();
  // The screen line whose first cell is on blue, or -1.
  auto playing_line = [](const std::string& s) {
    const auto c = ParseColours(s);
    for (int y = 4; y < 24; y++) {
      if (c[y][2].bg == 19 && c[y][72].bg == 19) return y;
    }
    return -1;
  };
  Keys("F7");
  ASSERT_TRUE(WaitForText("Playing the song, following")) << Screen();
  int first = -1;
  ASSERT_TRUE(WaitFor([&](const std::string& s) { return (first = playing_line(s)) >= 0; }, true)) << Screen();
  int later = -1;
  ASSERT_TRUE(WaitFor([&](const std::string& s) {
    later = playing_line(s);
    return later >= 0 && later != first;
  }, true)) << Screen();
  Keys("F8");
  ASSERT_TRUE(WaitGone("Playing the song")) << Screen();
  EXPECT_EQ(playing_line(Screen(true)), -1) << Screen();
  Keys("F10 Left Enter");
  EXPECT_EQ(ExitStatus(), 0);
  EXPECT_TRUE(Contains(ReadFile(dir + "/midi.raw"), {0xB1, 0x7B, 0x00}));  // stopped
}

}  // namespace
