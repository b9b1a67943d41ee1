// The editor and the player in a real terminal (tmux) as users have them:
// an 80 x 24 window, the text left above the prompt after the programs end,
// a terminal without colours (vt100), a terminal that cannot position the
// cursor, and keys piped in that come to their end.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/files.h"
#include "tests/support/shell.h"
#include "tests/support/song_image.h"
#include "tests/support/tmux.h"

namespace {

namespace fs = std::filesystem;
using qvxtest::Quote;
using qvxtest::Shell;

class Screens : public ::testing::Test, protected qvxtest::Tmux {
 protected:
  void SetUp() override {
    if (!qvxtest::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    player_ = fs::path(QVX_BIN_DIR) / "qvxplay";
    editor_ = fs::path(QVX_BIN_DIR) / "qvxtrack";
    if (!fs::exists(player_) || !fs::exists(editor_)) GTEST_SKIP() << "the programs are not built";
    old_dir_ = fs::current_path();
    dir_ = fs::temp_directory_path() /
           ("qvx-screens-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
    qvxtest::WriteFile("qvxtrack.cfg", {0x30, 0x03});
  }
  void TearDown() override {
    if (dir_.empty()) return;
    Kill();
    fs::current_path(old_dir_);
    fs::remove_all(dir_);
  }

  // Runs `script` (sh) in a new pane of 80 x `rows` with TERM=`term`, on a
  // server of its own; the shell prints "EXITED status" after it, standing
  // for the prompt.
  void Start(const std::string& script, int rows = 25, const char* term = "tmux-256color") {
    qvxtest::Tmux::Start("cd " + Quote(dir_.string()) + "\n" + script + "\necho EXITED $?\nsleep 60",
                         rows, term);
  }

  std::string Player() const { return Quote(player_.string()) + " --midi-out=none --clock=fast"; }
  std::string Editor() const { return Quote(editor_.string()) + " --midi-out=none"; }

  fs::path player_, editor_;
  fs::path old_dir_, dir_;
};

// One pattern at speed 1: a song of a fraction of a second.
void WriteShortSong(const char* name) {
  playtest::SongImage s;
  s.speed = 1;
  s.patterns[0].track[0].row[0] = {60, 1, 100, 0, 0};
  qvxtest::WriteFile(name, s.Image());
}

TEST_F(Screens, EightyByTwentyFourShowsTheEditorAndThePlayer) {
  Start(Editor(), 24);
  ASSERT_TRUE(WaitForText("Octave:")) << Screen();
  std::string screen = Screen();
  EXPECT_EQ(screen.find("needs a window"), std::string::npos) << screen;
  Keys("F10");
  Keys("Left Enter");
  ASSERT_TRUE(WaitForText("EXITED 0")) << Screen();

  // A song long enough to be seen playing.
  playtest::SongImage s;
  s.speed = 50;
  qvxtest::WriteFile("long.qvx", s.Image());
  Start(Quote(player_.string()) + " --midi-out=none long.qvx", 24);
  ASSERT_TRUE(WaitForText("Line:")) << Screen();
  screen = Screen();
  EXPECT_NE(screen.find("Pattern:  1 of  1"), std::string::npos) << screen;
  Keys("x");
  ASSERT_TRUE(WaitForText("EXITED 0")) << Screen();

  // Below 24 rows the window asks to grow.
  Start(Editor(), 23);
  ASSERT_TRUE(WaitForText("QVX Tracker needs a window of at least 80 x 24 (now 80 x 23)")) << Screen();
}

// `kill %1` of a stopped editor (bash sends SIGTERM, then SIGCONT) ends it
// as SIGTERM does: the unsaved song rescued, status 143, the terminal's
// modes as they were; the job does not stay stopped.
TEST_F(Screens, KillEndsAStoppedJobAsTerminationDoes) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash";
  const std::string run = "echo $$ > editor.pid\nexec " + Editor() + "\n";
  qvxtest::WriteFile("editor.sh", qvxtest::Bytes(run.begin(), run.end()));
  Start("PS1='READY> ' exec /bin/bash --norc --noprofile -i");
  ASSERT_TRUE(WaitForText("READY>")) << Screen();
  Keys("'stty -g > stty.before; sh editor.sh' Enter");
  ASSERT_TRUE(WaitForText("Octave:")) << Screen();
  Keys("z");
  ASSERT_TRUE(WaitForText("00C 3 1")) << Screen();
  // Stopped as by the terminal's suspend key (the editor takes Ctrl+Z as a key).
  ASSERT_EQ(kill(std::stoi(qvxtest::ReadText("editor.pid")), SIGTSTP), 0);
  ASSERT_TRUE(WaitForText("Stopped")) << Screen();
  // Bash may still see the job as stopped (148) until it has noticed the
  // SIGCONT it sent: it is waited for again then.
  Keys("'kill %1; wait %1 2>/dev/null; s=$?; while [ $s = 148 ]; do wait %1 2>/dev/null; s=$?; done; "
       "stty -g > stty.after; echo STATUS=$s' Enter");
  ASSERT_TRUE(WaitForText("\nSTATUS=")) << Screen();  // (not the command's own line)
  EXPECT_NE(Screen().find("\nSTATUS=143\n"), std::string::npos) << Screen();
  EXPECT_EQ(qvxtest::ReadFile("RESCUE1.QVX").size(), 55u + 5376u);
  EXPECT_EQ(qvxtest::ReadText("stty.after"), qvxtest::ReadText("stty.before"));
}

TEST_F(Screens, TheLastTextStaysAboveThePromptAfterEveryEnd) {
  WriteShortSong("song.qvx");
  qvxtest::WriteFile("bad.qvx", qvxtest::Bytes(100, 'Q'));
  const struct {
    const char* what;
    std::string command;
    std::string text;  // the end of the text, right above the prompt
    int status;
  } cases[] = {
      {"song finished", Player() + " song.qvx", "Song finished\nEXITED 0", 0},
      {"not a song", Player() + " bad.qvx", "Not a functional QVX file\nEXITED 1", 1},
      {"no such file", Player() + " missing.qvx", "Cannot open missing.qvx: No such file or directory\nEXITED 1", 1},
      {"no configuration", "rm -f qvxtrack.cfg; " + Player() + " song.qvx", "Run QVXPLAY /setup first\nEXITED 1", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Start(c.command);
    ASSERT_TRUE(WaitForText("EXITED")) << Screen();
    EXPECT_EQ(Format("#{alternate_on}"), "0");
    const std::string screen = Screen();
    EXPECT_NE(screen.find(c.text), std::string::npos) << screen;
    if (c.status == 0) {
      EXPECT_NE(screen.find("QVX File Player"), std::string::npos) << screen;
    }
    qvxtest::WriteFile("qvxtrack.cfg", {0x30, 0x03});
  }
  // A break (Ctrl-C) while the song plays: the status line stays.
  playtest::SongImage s;
  s.speed = 50;
  qvxtest::WriteFile("long.qvx", s.Image());
  Start(Quote(player_.string()) + " --midi-out=none long.qvx");
  ASSERT_TRUE(WaitForText("Line:")) << Screen();
  Keys("C-c");
  ASSERT_TRUE(WaitForText("EXITED")) << Screen();
  const std::string screen = Screen();
  const size_t status = screen.find("Pattern:  1 of  1 / Line:");
  EXPECT_NE(status, std::string::npos) << screen;
  EXPECT_LT(status, screen.find("EXITED 130")) << screen;
}

TEST_F(Screens, WithoutColoursTheChosenEntryLooksDifferent) {
  for (const char* term : {"vt100", "vt102"}) {
    SCOPED_TRACE(term);
    Start(Editor() + " /setup", 25, term);
    ASSERT_TRUE(WaitForText("0x330")) << Screen();
    // The entries' rows as tmux shows them: with their attributes.
    const std::string screen = Screen(true);
    auto entry = [&](const char* port) {
      const size_t at = screen.find(port);
      if (at == std::string::npos) return std::string();
      const size_t line = screen.rfind('\n', at) + 1;
      return screen.substr(line, at - line);
    };
    const std::string chosen = entry("0x330"), other = entry("0x300"), other2 = entry("0x310");
    ASSERT_FALSE(chosen.empty()) << screen;
    EXPECT_NE(chosen, other) << screen;
    EXPECT_EQ(other, other2) << screen;
    Keys("Enter");
    ASSERT_TRUE(WaitForText("EXITED 0")) << Screen();
    // Terminfo padding is no text.
    EXPECT_EQ(Screen().find("$<"), std::string::npos) << Screen();
  }
}

TEST_F(Screens, TheEditorRefusesATerminalThatCannotPositionTheCursor) {
  Start(Editor() + " 2>&1; echo STATUS $?; env -u TERM " + Editor() + " 2>&1", 25, "dumb");
  ASSERT_TRUE(WaitForText("EXITED")) << Screen();
  const std::string screen = Screen();
  EXPECT_NE(screen.find("qvxtrack: TERM=dumb cannot position the cursor, which the screen needs\nSTATUS 1\n"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("qvxtrack: TERM is not set, and the screen needs to position the cursor\nEXITED 1"),
            std::string::npos)
      << screen;
}

TEST_F(Screens, TheEndOfPipedKeysEndsTheEditorAsAHangUp) {
  // A note typed (z) and the keys end: the unsaved song is rescued.
  Start("(sleep 0.5; printf z) | " + Editor());
  ASSERT_TRUE(WaitForText("EXITED")) << Screen();
  const std::string screen = Screen();
  EXPECT_NE(screen.find("Unsaved song written to RESCUE1.QVX\nEXITED 129"), std::string::npos) << screen;
  EXPECT_TRUE(fs::exists("RESCUE1.QVX"));
  // Nothing changed: it just ends.
  Start("printf '' | " + Editor());
  ASSERT_TRUE(WaitForText("EXITED")) << Screen();
  EXPECT_NE(Screen().find("EXITED 129"), std::string::npos) << Screen();
}

}  // namespace
