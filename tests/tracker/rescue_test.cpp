// Unsaved work: what counts as a change, and the rescue file.
#include "tests/support/editor_fixture.h"
#include "songfile/songfile.h"
#include "tests/support/ro_mount.h"

namespace filestest {
namespace {

// The pattern at `n` in a song file's bytes.
Bytes FilePattern(const Bytes& file, int n) {
  auto at = file.begin() + 55 + static_cast<long>(n) * 5376;
  return Bytes(at, at + 5376);
}

TEST_F(FilesTest, WhatCountsAsAChange) {
  struct Change {
    const char* what;
    void (*edit)();
    int16_t changed;
  };
  const Change cases[] = {
      {"nothing", [] {}, 0},
      {"a cell in the edit buffer", [] { SetRecord(3, 10, 60, 255, 1, 0, 0); }, 1},
      {"an effects-lane entry", [] { pattern.track[1].effect[5] = {0x56, 1}; }, 1},
      {"speed", [] { speed = 51; }, 1},
      {"an instrument", [] { instruments[3] = 0; }, 1},
      {"a velocity", [] { velocities[0] = 1; }, 1},
      {"a pattern added", [] { num_patterns = 1; }, 1},
      {"cursor, octave and channel only", [] {
         act_row = 5;
         act_x = 14;
         act_octave = 6;
         act_channel = 3;
       }, 0},
      {"an edit stored and the pattern switched", [] {
         SetRecord(0, 0, 61, 255, 1, 0, 0);
         StorePattern(0);
         num_patterns = 1;
         StorePattern(1);
         num_patterns = 0;
         LoadPattern(0);
       }, 1},
      {"a slot above the song", [] {
         SetRecord(0, 0, 61, 255, 1, 0, 0);
         StorePattern(7);
         ClearPattern();
       }, 0},
  };
  for (const Change& c : cases) {
    SCOPED_TRACE(c.what);
    ResetState();
    ClearXMS();
    MarkSongSaved();
    c.edit();
    EXPECT_EQ(SongChanged(), c.changed);
  }
}

TEST_F(FilesTest, RescueWritesAChangedSongToANewFile) {
  // Nothing changed: nothing written.
  RescueSong();
  EXPECT_TRUE(Listing().empty());
  EXPECT_STREQ(rescue_name, "");

  MakeSong();
  WriteFile("RESCUE1.QVX", Bytes{1, 2, 3});  // a file of the user's: kept
  Bytes edit = EditBuffer();
  RescueSong();
  EXPECT_STREQ(rescue_name, "RESCUE2.QVX");
  EXPECT_EQ(ReadFile("RESCUE1.QVX"), (Bytes{1, 2, 3}));
  Bytes f = ReadFile("RESCUE2.QVX");
  ASSERT_EQ(f.size(), 55u + 3u * 5376u);
  EXPECT_EQ(FilePattern(f, 1), edit);  // the unstored edit is in it
  EXPECT_EQ(FilePattern(f, 0), Slot(0));
  EXPECT_EQ(EditBuffer(), edit);

  // The rescue file loads like any song.
  ResetState();
  ClearXMS();
  EXPECT_EQ(ReadSong("RESCUE2.QVX"), 1);
  EXPECT_EQ(num_patterns, 2);
  EXPECT_EQ(speed, 7);
  EXPECT_EQ(Slot(1), edit);
}

TEST_F(FilesTest, RescueDuringPlaybackTakesTheEditsFromTheBank) {
  MakeSong();
  Bytes edit = EditBuffer();
  // What playback does: the edit buffer goes into its slot, then the play
  // buffers are filled from the bank.
  StorePattern(act_pattern);
  StartPlaying(0);
  ASSERT_EQ(playing, 1);
  ASSERT_NE(EditBuffer(), edit);
  MidiOut().clear();
  RescueSong();
  EXPECT_EQ(playing, 0);
  ASSERT_EQ(MidiOut().size(), 27u);  // playback stopped: all notes off
  EXPECT_STREQ(rescue_name, "RESCUE1.QVX");
  Bytes f = ReadFile("RESCUE1.QVX");
  ASSERT_EQ(f.size(), 55u + 3u * 5376u);
  EXPECT_EQ(FilePattern(f, 1), edit);
  EXPECT_EQ(FilePattern(f, 0), Slot(0));
}

// A folder that cannot take the rescue file (a read-only mount) passes it on:
// the current folder, then $HOME, then the temporary folder.
TEST_F(FilesTest, RescueGoesToTheFirstFolderThatTakesIt) {
  const std::string base = fs::current_path().string();
  auto nothing = [](const std::string&) {};
  qvxtest::ReadOnlyFolder here(base + "/here", nothing), home_ro(base + "/home_ro", nothing),
      tmp_ro(base + "/tmp_ro", nothing);
  if (!here.Ok() || !home_ro.Ok() || !tmp_ro.Ok()) GTEST_SKIP() << "cannot mount a read-only folder here";
  fs::create_directory(base + "/home");
  fs::create_directory(base + "/tmp");
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const std::string saved_tmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  fs::current_path(base + "/here");
  const struct {
    const char* home;  // null: unset
    const char* tmp;
    std::string written;  // empty: lost
  } cases[] = {
      {"/home", "/tmp", base + "/home/RESCUE1.QVX"},
      {"/home_ro", "/tmp", base + "/tmp/RESCUE1.QVX"},
      {nullptr, "/tmp", base + "/tmp/RESCUE2.QVX"},
      {"/home_ro", "/tmp_ro", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    if (c.home) {
      setenv("HOME", (base + c.home).c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    setenv("TMPDIR", (base + c.tmp).c_str(), 1);
    MakeSong();
    const Bytes edit = EditBuffer();
    RescueSong();
    EXPECT_EQ(std::string(rescue_name), c.written);
    EXPECT_EQ(rescue_lost, c.written.empty() ? 1 : 0);
    if (!c.written.empty()) {
      const Bytes f = ReadFile(c.written);
      ASSERT_EQ(f.size(), 55u + 3u * 5376u);
      EXPECT_EQ(FilePattern(f, 1), edit);
    }
  }
  fs::current_path(base);
  setenv("HOME", saved_home.c_str(), 1);
  if (saved_tmp.empty()) {
    unsetenv("TMPDIR");
  } else {
    setenv("TMPDIR", saved_tmp.c_str(), 1);
  }
}

// With every name taken here the rescue goes on to $HOME.
TEST_F(FilesTest, RescueNeverOverwrites) {
  const std::string home = fs::current_path().string() + "/home";
  fs::create_directory(home);
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", home.c_str(), 1);
  MakeSong();
  for (int n = 1; n <= 99; n++) {
    WriteFile("RESCUE" + std::to_string(n) + ".QVX", Bytes{static_cast<uint8_t>(n)});
  }
  RescueSong();
  setenv("HOME", saved_home.c_str(), 1);
  EXPECT_EQ(std::string(rescue_name), home + "/RESCUE1.QVX");
  for (int n = 1; n <= 99; n++) {
    EXPECT_EQ(ReadFile("RESCUE" + std::to_string(n) + ".QVX"), Bytes{static_cast<uint8_t>(n)});
  }
}

}  // namespace
}  // namespace filestest

namespace filestest {
namespace {

// The program ends in the break handler and never returns to the code it
// interrupted; here the end is an exception that unwinds the save.
struct ProgramEnded {};

TEST_F(FilesTest, HangUpInTheMiddleOfASaveRescuesTheSongAndKeepsTheOldFile) {
  Save("Song\r");
  Bytes old = ReadFile("Song.QVX");
  MakeSong();
  Bytes edit = EditBuffer();

  // A driver in front of the XMS driver: the hang-up arrives on the save's
  // fourth copy, when pattern 2 is on its way through the edit buffer.
  static uint32_t original;
  static int moves;
  static bool in_rescue;
  original = xms_driver;
  moves = 0;
  in_rescue = false;
  xms_driver = machine::AddFarEntry([](REGS& r) {
    const bool move = RegHigh(r.ax) == 0x0B;
    CallFar(original, &r);
    if (move && !in_rescue && ++moves == 4) {
      in_rescue = true;
      RescueSong();
      throw ProgramEnded{};
    }
  });
  machine::QueueKeys(Keys("song\r"));
  EXPECT_THROW(SaveSong(), ProgramEnded);
  xms_driver = original;

  EXPECT_EQ(Listing(), (std::set<std::string>{"Song.QVX", "RESCUE1.QVX"}));
  EXPECT_EQ(ReadFile("Song.QVX"), old);
  Bytes f = ReadFile("RESCUE1.QVX");
  ASSERT_EQ(f.size(), 55u + 3u * 5376u);
  EXPECT_EQ(FilePattern(f, 1), edit);
  EXPECT_EQ(FilePattern(f, 0), Slot(0));
  EXPECT_EQ(FilePattern(f, 2), Slot(2));
}

}  // namespace
}  // namespace filestest
