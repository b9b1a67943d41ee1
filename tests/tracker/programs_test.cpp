// The programs with the files: the player plays a song the editor saved, and
// the editor in a terminal (tmux) shows its dialogs and leaves a rescue file
// when it is hung up with unsaved changes.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "tests/support/machine.h"
#include "tests/support/shell.h"
#include "tests/support/editor_fixture.h"
#include "tests/support/files.h"
#include "tests/support/tmux.h"

namespace filestest {
namespace {

using qvxtest::Shell;
using qvxtest::Messages;
using qvxtest::Quote;

TEST_F(FilesTest, PlayerPlaysASongTheEditorSaved) {
  const fs::path player = fs::path(QVX_BIN_DIR) / "qvxplay";
  if (!fs::exists(player)) GTEST_SKIP() << "qvxplay not built";

  // Two patterns at speed 3: a note, a delayed rhythm note, note-offs, a
  // note cut by the next one on its track, and the last row of the song.
  num_patterns = 1;
  speed = 3;
  const uint8_t ins[9] = {128, 10, 20, 30, 40, 50, 60, 70, 80};
  std::memcpy(instruments, ins, 9);
  velocities[1] = 0x50;
  velocities[2] = 0x30;
  ClearPattern();
  SetRecord(0, 0, 60, 255, 1, 0, 0);
  SetRecord(0, 4, 128, 255, 255, 0, 0);
  SetRecord(1, 2, 36, 0x70, 0, kEffectDelay, 1);
  StorePattern(0);
  ClearPattern();
  SetRecord(0, 0, 62, 255, 2, 0, 0);
  SetRecord(1, 1, 128, 255, 255, 0, 0);
  SetRecord(11, 63, 72, 0x11, 8, 0, 0);
  act_pattern = 1;  // the pattern being edited, not yet stored
  Save("Play\r");
  ASSERT_TRUE(fs::exists("Play.QVX"));
  WriteFile("qvxtrack.cfg", Bytes{0x30, 0x03});

  std::string cmd = Quote(player.string()) + " " + qvxtest::kFastClock +
                    " --midi-out=raw:out.bin Play.QVX </dev/null >/dev/null 2>&1";
  int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::vector<Bytes> want = {
      {0xC1, 69}, {0xC2, 48}, {0xC3, 95}, {0xC4, 78},  // start-up instruments
      {0xC5, 41}, {0xC6, 3},  {0xC7, 110}, {0xC8, 122},
      {0xC1, 10}, {0xC2, 20}, {0xC3, 30}, {0xC4, 40},  // the song's
      {0xC5, 50}, {0xC6, 60}, {0xC7, 70}, {0xC8, 80},
      {0x91, 60, 0x50},  // pattern 0, row 0
      {0x99, 36, 0x70},  // row 2, one tick late
      {0x91, 60, 0x00},  // row 4: note-off
      {0x91, 60, 0x00},  // pattern 1, row 0: the old note is cut again
      {0x92, 62, 0x30},
      {0x99, 36, 0x00},  // row 1: note-off of the rhythm note
      {0x98, 72, 0x11},  // row 63
  };
  for (uint8_t c = 1; c <= 9; c++) want.push_back({static_cast<uint8_t>(0xB0 + c), 0x7B, 0x00});
  EXPECT_EQ(Messages(ReadFile("out.bin")), want);
}

// ---- The editor in a terminal ----------------------------------------------

// Waits until process `pid` has ended (gone, or a zombie).
bool WaitGone(const std::string& pid) {
  return qvxtest::Tmux::Until([&] {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!stat || !std::getline(stat, line)) return true;
    size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
  });
}

// The editor in a pane of 80 x 25 that stays when the editor has ended.
void StartEditor(qvxtest::Tmux& t, const fs::path& editor) {
  t.Start("cd " + Quote(fs::current_path().string()) + " && exec " + Quote(editor.string()) + " --midi-out=none");
  t.SetOption("remain-on-exit", "on");
}

class EditorInTerminal : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    if (!qvxtest::HaveTmux()) GTEST_SKIP() << "no tmux";
    editor_ = fs::path(QVX_BIN_DIR) / "qvxtrack";
    if (!fs::exists(editor_)) GTEST_SKIP() << "qvxtrack not built";
    WriteFile("qvxtrack.cfg", Bytes{0x30, 0x03});
  }
  fs::path editor_;
};

TEST_F(EditorInTerminal, HangUpWithUnsavedChangesLeavesARescueFile) {
  struct Way {
    const char* what;
    bool kill_session;  // else SIGHUP to the editor
    bool playing;       // hung up while the song plays
  };
  const Way ways[] = {
      {"SIGHUP to the editor", false, false},
      {"the terminal goes away", true, false},
      {"SIGHUP while the song plays", false, true},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    std::error_code ec;
    fs::remove("RESCUE1.QVX", ec);
    qvxtest::Tmux t;
    StartEditor(t, editor_);
    ASSERT_TRUE(t.WaitForText("Octave:")) << "the editor did not start";
    if (way.playing) {
      // A second pattern (Alt+I), edited there (Alt+N), then the song played
      // from pattern 0: the edit buffer then holds the played pattern 0.
      t.Keys("M-i");
      ASSERT_TRUE(t.WaitForText("Pattern:   0/  1"));
      t.Keys("M-n");
      ASSERT_TRUE(t.WaitForText("Pattern:   1/  1"));
    }
    t.Keys("z");  // note C-3 on channel 1 at track 0, row 0
    ASSERT_TRUE(t.WaitAt(4, 2, "C 3")) << "the note did not appear";
    if (way.playing) {
      t.Keys("F5");
      ASSERT_TRUE(t.WaitForText("Press any key to stop playing"));
    }
    std::string pid = t.Format("#{pane_pid}");
    ASSERT_FALSE(pid.empty());
    if (way.kill_session) {
      t.Run("kill-session -t t");
    } else {
      Shell("kill -HUP " + pid);
    }
    ASSERT_TRUE(WaitGone(pid));
    if (!way.kill_session) {
      // The last line the program left on the terminal names the file
      // (tmux may add its own line about the dead pane).
      std::vector<std::string> lines = t.Lines();
      std::string last;
      for (const auto& l : lines) {
        if (l.find_first_not_of(' ') != std::string::npos && l.rfind("Pane is dead", 0) != 0) last = l;
      }
      EXPECT_EQ(last.substr(0, last.find_last_not_of(' ') + 1),
                "Unsaved song written to RESCUE1.QVX");
    }
    Bytes f = ReadFile("RESCUE1.QVX");
    const size_t note_at = 55 + (way.playing ? 5376 : 0);
    ASSERT_EQ(f.size(), way.playing ? 55u + 2u * 5376u : 5431u);
    EXPECT_EQ(Bytes(f.begin() + static_cast<long>(note_at), f.begin() + static_cast<long>(note_at) + 5),
              (Bytes{36, 1, 0xFF, 0, 0}));
    if (way.playing) {
      EXPECT_EQ(Bytes(f.begin() + 55, f.begin() + 60), (Bytes{0, 0xFF, 0xFF, 0, 0}));
    }
  }
}

TEST_F(EditorInTerminal, DialogsAndMessageBoxesOnTheTerminal) {
  WriteFile("bad.QVX", Bytes(5431, 0));
  fs::create_directory("DIR.QVX");
  qvxtest::Tmux t;
  StartEditor(t, editor_);
  ASSERT_TRUE(t.WaitForText("Octave:"));

  t.Keys("F2");
  ASSERT_TRUE(t.WaitAt(11, 34, "Save as"));
  t.Keys("Song1xyzw9");
  EXPECT_TRUE(t.WaitAt(13, 34, "Song1xyzw9  ")) << t.Lines()[13];
  t.Keys("Enter");
  EXPECT_TRUE(t.WaitForLines([](const std::vector<std::string>&) { return fs::exists("Song1xyzw9.QVX"); }));

  const struct {
    const char* key;
    const char* typed;
    const char* message;
    const char* reason;  // the box's second line
  } boxes[] = {
      {"F3", "nosuch", "File not found", "              "},
      {"F3", "bad", "Invalid file", "              "},
      {"F2", "dir", "Save failed", "Is a folder   "},
  };
  for (const auto& b : boxes) {
    SCOPED_TRACE(b.message);
    t.Keys(b.key);
    ASSERT_TRUE(t.WaitAt(11, 34, b.key[1] == '3' ? "Load file" : "Save as"));
    t.Keys(std::string(b.typed) + " Enter");
    EXPECT_TRUE(t.WaitAt(12, 34, b.message)) << t.Lines()[12];
    EXPECT_TRUE(t.WaitAt(13, 34, b.reason)) << t.Lines()[13];
    t.Keys("k");
    EXPECT_TRUE(t.WaitForLines([](const std::vector<std::string>& l) {
      return l[12].find("File not found") == std::string::npos &&
             l[12].find("Invalid file") == std::string::npos &&
             l[12].find("Save failed") == std::string::npos;
    })) << "the editor screen did not come back";
  }
  // The song is as saved: hanging up writes nothing.
  std::string pid = t.Format("#{pane_pid}");
  Shell("kill -HUP " + pid);
  ASSERT_TRUE(WaitGone(pid));
  EXPECT_EQ(Listing(),
            (std::set<std::string>{"qvxtrack.cfg", "bad.QVX", "DIR.QVX", "Song1xyzw9.QVX"}));
}

}  // namespace
}  // namespace filestest
