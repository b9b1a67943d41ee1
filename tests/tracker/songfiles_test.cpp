// Songs as files, in a terminal: qvxtrack run by tmux as a person would,
// with a song on its command line, a new name, a damaged file, the question
// before a load, the list of song files, long names and folders; checked on
// the screen and in the bytes on the disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/machine.h"
#include "tests/support/shell.h"
#include "tests/support/tmux.h"

namespace {

using qvxtest::Quote;
using qvxtest::ReadFile;
using qvxtest::Shell;
using Bytes = std::vector<uint8_t>;

// A one-pattern song as the editor saves it with the cursor at the start:
// speed 50, the start-up instruments, `note` on channel 1 at track 0, row 0.
Bytes SongWith(uint8_t note) {
  Bytes f = {'Q', 'V', 'X', 'T', 'R', 'A', 'C', 'K', 'E', 'R', ' ', 'S', 'O', 'N', 'G', 0, 0, 50, 0,
             0x80, 0x45, 0x30, 0x5F, 0x4E, 0x29, 0x03, 0x6E, 0x7A};
  f.insert(f.end(), 18, 0x40);
  f.insert(f.end(), {0, 0, 0, 0, 1, 0, 0, 0, 0});
  for (int t = 0; t < 12; t++) {
    for (int r = 0; r < 64; r++) f.insert(f.end(), {0x00, 0xFF, 0xFF, 0x00, 0x00});
    f.insert(f.end(), 128, 0x00);
  }
  f[55] = note;
  f[56] = 1;
  return f;
}

void Write(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                              static_cast<std::streamsize>(b.size()));
}

class SongFiles : public ::testing::Test, protected qvxtest::Tmux {
 protected:
  std::string dir;

  void SetUp() override {
    if (!qvxtest::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    char tmpl[] = "/tmp/qvxtrack-songs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    mkdir((dir + "/work").c_str(), 0755);
    std::ofstream(dir + "/work/qvxtrack.cfg", std::ios::binary).write("\x30\x03", 2);
  }
  void TearDown() override {
    Kill();
    if (!dir.empty()) Shell("rm -rf " + Quote(dir));
  }

  // The editor with `args` in dir/work, in a fresh 80x24 pane (what most
  // terminals open with); the shell around it prints its exit status.
  void Start(const std::string& args, const std::string& term = "xterm-256color") {
    const std::string cmd = "cd " + Quote(dir + "/work") + " && env TERM=" + term + " " + QVXTRACK_BIN + " " +
                            qvxtest::kFastClock + " --midi-out=raw:" + dir + "/midi.raw " + args +
                            "; echo EXIT=$?; sleep 60";
    qvxtest::Tmux::Start(cmd, 24);
  }
  void Quit() {
    Keys("F10");
    ASSERT_TRUE(WaitForText("Do you really want to quit?")) << Screen();
    Keys("Left Enter");
    EXPECT_EQ(ExitStatus(), 0);
  }
};

// qvxtrack NAME opens the song whose file matches NAME.QVX in any case,
// sends its program changes, and F2 offers its name: Enter saves it back.
TEST_F(SongFiles, ASongOnTheCommandLineIsOpenedAndSavedBack) {
  Bytes song = SongWith(61);
  song[20] = 0x10;  // channel 1's program
  Write(dir + "/work/My Song.QVX", song);
  Start("'my song'");
  ASSERT_TRUE(WaitForText("00C#5 1 .....")) << Screen();
  EXPECT_NE(Screen().find("Channel: 1 - "), std::string::npos);
  Keys("F2");
  ASSERT_TRUE(WaitAt(13, 34, "My Song.QVX ")) << Screen();
  Keys("Enter");
  ASSERT_TRUE(WaitForText("Saved My Song.QVX")) << Screen();
  EXPECT_EQ(ReadFile(dir + "/work/My Song.QVX"), song);
  EXPECT_EQ(Shell("cd " + Quote(dir + "/work") + " && ls"), "My Song.QVX\nqvxtrack.cfg\n");
  Quit();
  const Bytes midi = ReadFile(dir + "/midi.raw");
  const Bytes changes = {0xC1, 0x10, 0xC2, 0x30};
  EXPECT_NE(std::search(midi.begin(), midi.end(), changes.begin(), changes.end()), midi.end());
}

// A name with no file behind it starts an empty song under that name, in
// its folder; F2 saves it there.
TEST_F(SongFiles, ANewNameInAnotherFolder) {
  mkdir((dir + "/songs").c_str(), 0755);
  Start("../songs/intro");
  ASSERT_TRUE(WaitForText("New song ../songs/intro.QVX")) << Screen();
  Keys("z");
  ASSERT_TRUE(WaitForText("00C 3 1")) << Screen();
  EXPECT_EQ(Screen().find("New song"), std::string::npos) << "the message goes with the next key";
  Keys("F2");
  ASSERT_TRUE(WaitAt(13, 34, "s/intro.QVX ")) << Screen();
  Keys("Enter");
  ASSERT_TRUE(WaitForText("Saved ../songs/intro.QVX")) << Screen();
  EXPECT_EQ(ReadFile(dir + "/songs/intro.QVX"), SongWith(36));
  EXPECT_EQ(Shell("cd " + Quote(dir + "/work") + " && ls"), "qvxtrack.cfg\n");
  Quit();
}

// A file that is no song is refused before the editor's screen: one line,
// status 1, the file as it was.
TEST_F(SongFiles, ADamagedFileIsRefusedAndLeftAsItWas) {
  Bytes damaged = SongWith(36);
  damaged[3] = 'x';  // the signature
  Write(dir + "/work/tune.QVX", damaged);
  Start("tune");
  EXPECT_EQ(ExitStatus(), 1);
  EXPECT_EQ(Line(0), "Not a functional QVX file: tune.QVX");
  EXPECT_EQ(Line(1), "EXIT=1");
  EXPECT_EQ(ReadFile(dir + "/work/tune.QVX"), damaged);

  if (geteuid() == 0) return;  // root reads every file
  Write(dir + "/work/locked.QVX", SongWith(36));
  chmod((dir + "/work/locked.QVX").c_str(), 0);
  Start("locked.QVX");
  EXPECT_EQ(ExitStatus(), 1);
  EXPECT_EQ(Line(0), "Cannot open locked.QVX: Permission denied");
}

// F3 with unsaved changes asks first; Cancel keeps the song and its undo
// history. OK opens the dialog with the folder's song files listed, sorted,
// within 24 lines; Down and Enter load one.
TEST_F(SongFiles, LoadAsksFirstAndListsTheSongs) {
  Write(dir + "/work/b.QVX", SongWith(62));
  Write(dir + "/work/A.qvx", SongWith(60));
  Write(dir + "/work/c.QVX", SongWith(64));
  mkdir((dir + "/work/folder.QVX").c_str(), 0755);
  Start("");
  ASSERT_TRUE(WaitForText("Pattern:")) << Screen();
  Keys("z");
  ASSERT_TRUE(WaitForText("00C 3 1")) << Screen();
  Keys("F3");
  ASSERT_TRUE(WaitForText("Do you really want to load?")) << Screen();
  EXPECT_NE(Screen().find("Unsaved changes will be lost"), std::string::npos);
  Keys("Enter");  // Cancel is chosen
  ASSERT_TRUE(WaitGone("Do you really want to load?")) << Screen();
  EXPECT_NE(Screen().find("00C 3 1"), std::string::npos);
  Keys("C-z");
  ASSERT_TRUE(WaitForText("00... . .....")) << "the history was kept: " << Screen();
  Keys("C-y");
  ASSERT_TRUE(WaitForText("00C 3 1")) << Screen();

  Keys("F3");
  ASSERT_TRUE(WaitForText("Do you really want to load?")) << Screen();
  Keys("Left Enter");
  ASSERT_TRUE(WaitForText("Load file")) << Screen();
  EXPECT_TRUE(WaitAt(15, 34, "A.qvx        "));
  EXPECT_TRUE(WaitAt(16, 34, "b.QVX        "));
  EXPECT_TRUE(WaitAt(17, 34, "c.QVX        "));
  EXPECT_TRUE(WaitAt(18, 34, "             "));
  EXPECT_TRUE(WaitAt(23, 32, "#"));  // the box's corner on the last line shown
  Keys("Down Down");
  ASSERT_TRUE(WaitAt(13, 34, "b.QVX")) << Screen();
  Keys("Enter");
  ASSERT_TRUE(WaitForText("00D 5 1")) << Screen();
  Keys("C-z");  // a new history: nothing to undo
  Keys("F2");
  ASSERT_TRUE(WaitAt(13, 34, "b.QVX ")) << Screen();
  EXPECT_NE(Screen().find("00D 5 1"), std::string::npos) << Screen();
  Keys("Escape");
  ASSERT_TRUE(WaitGone("Save as")) << Screen();
  Quit();
}

// On a terminal without colours the chosen entry still stands out: the
// window is in reverse video, the chosen line underlined.
TEST_F(SongFiles, TheListOnAMonochromeTerminal) {
  Write(dir + "/work/a.QVX", SongWith(60));
  Write(dir + "/work/b.QVX", SongWith(62));
  Start("", "vt100");
  ASSERT_TRUE(WaitForText("Pattern:")) << Screen();
  Keys("F3");
  ASSERT_TRUE(WaitForText("Load file")) << Screen();
  Keys("Down Down");
  ASSERT_TRUE(WaitAt(13, 34, "b.QVX")) << Screen();
  const std::vector<qvxtest::Look> other = qvxtest::LooksOf(Line(15, true))[0],
                                   chosen = qvxtest::LooksOf(Line(16, true))[0];
  ASSERT_GT(chosen.size(), 47u);
  for (int x = 34; x < 47; x++) {
    EXPECT_TRUE(other[x].reverse && !other[x].underline) << x;
    EXPECT_TRUE(chosen[x].underline && !chosen[x].reverse) << x;
  }
  Keys("Escape");
  ASSERT_TRUE(WaitGone("Load file")) << Screen();
  Quit();
}

// A long name with spaces: saved, found again in another case, loaded.
TEST_F(SongFiles, ALongNameWithSpacesSavedAndLoaded) {
  Start("");
  ASSERT_TRUE(WaitForText("Pattern:")) << Screen();
  Keys("z F2");
  ASSERT_TRUE(WaitForText("Save as")) << Screen();
  Type("my first long song");
  ASSERT_TRUE(WaitAt(13, 34, "t long song ")) << Screen();
  Keys("Enter");
  ASSERT_TRUE(WaitForText("Saved my first long song.QVX")) << Screen();
  EXPECT_EQ(ReadFile(dir + "/work/my first long song.QVX"), SongWith(36));
  Keys("M-k");  // delete the song
  ASSERT_TRUE(WaitForText("Really delete current song ?")) << Screen();
  Keys("Left Enter");
  ASSERT_TRUE(WaitForText("00... . .....")) << Screen();
  Keys("F3");
  ASSERT_TRUE(WaitForText("Do you really want to load?")) << Screen();
  Keys("Left Enter");
  ASSERT_TRUE(WaitForText("Load file")) << Screen();
  Type("MY FIRST LONG SONG");
  Keys("Enter");
  ASSERT_TRUE(WaitForText("00C 3 1")) << Screen();
  Quit();
}

}  // namespace
