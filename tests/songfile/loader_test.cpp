// The song loader: a whole file checked before anything of the song changes,
// the patterns in their bank slots, and the program changes after a load.
#include <set>

#include "tests/support/mpu_double.h"
#include "tests/support/song_image.h"
#include "midi/mpu401.h"
#include "model/bank.h"
#include "platform/pc/bus.h"
#include "platform/machine.h"
#include "songfile/songfile.h"
#include "xms/xms.h"
#include "tests/support/machine.h"

namespace playtest {
namespace {


// Each test runs in a fresh temporary folder on a booted machine with an allocated pattern bank
// and a double that collects MIDI bytes in midi_. Tests write a song image to disk, load it with
// ReadSong or LoadSong, then compare the globals, the bank slots and midi_ with what the image
// held.
class SongLoader : public InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    qvxtest::Boot({.midi_out = "none", .terminal = false});
    // The bank needs a booted machine and a started XMS driver, so Boot, XMS_Init and XMS_Allocate
    // must keep this order.
    ASSERT_EQ(XMS_Init(), 1);
    ASSERT_EQ(XMS_Allocate(&xms_handle, kBankKB), 1);
    qvxtest::ResetProgramState();
    // The MPU-401 double: records the data port, always ready.
    coretest::RecordMidi(&midi_);
  }
  void TearDown() override {
    // The handle is given back while the machine that issued it is still up; the folder goes last.
    XMS_Free(&xms_handle);
    machine::Shutdown();
    InTempDir::TearDown();
  }

  static PATTERN Slot(int16_t n) {
    // Handle 0 in a move means conventional memory, with a far pointer as the offset. EXPECT is
    // used because a function that returns a value cannot contain ASSERT.
    PATTERN p;
    EXPECT_EQ(XMS_Move(xms_handle, static_cast<uint32_t>(n) * kSlotSize, 0, FarPointer(&p, sizeof p),
                       sizeof p),
              1);
    return p;
  }
  static void FillSlot(int16_t n, uint8_t byte) {
    PATTERN p;
    std::memset(&p, byte, sizeof p);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(XMS_Move(0, FarPointer(&p, sizeof p), xms_handle, static_cast<uint32_t>(n) * kSlotSize,
                       sizeof p),
              1);
  }
  static bool Same(const PATTERN& a, const PATTERN& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

  Bytes midi_;
};

// A two-pattern song with a note in each pattern and an effects-lane entry,
// its own tables and speed.
SongImage TwoPatterns() {
  SongImage s;
  // last is the index of the final pattern, not a count: 1 goes with the two entries in patterns.
  s.last = 1;
  s.speed = 7;
  // Entry 0 holds 128, which does not fit a MIDI data byte, and entry 8 holds 127, the highest
  // that does.
  const uint8_t ins[9] = {128, 1, 2, 3, 4, 5, 6, 7, 127};
  const uint8_t vel[9] = {10, 11, 12, 13, 14, 15, 16, 17, 127};
  std::memcpy(s.instruments, ins, 9);
  std::memcpy(s.velocities, vel, 9);
  s.patterns = {EmptyPattern(), EmptyPattern()};
  s.patterns[0].track[3].row[10] = {60, 1, 0x40, 0x44, 5};
  s.patterns[1].track[11].row[63] = {0x80, 255, 255, 0, 0};
  s.patterns[1].track[1].effect[7] = {0x56, 0x12};
  return s;
}

TEST_F(SongLoader, ASongComesInWholeAndItsInstrumentsAreSent) {
  const SongImage song = TwoPatterns();
  Bytes file = song.Image();
  file[46] = 9;  // the editor's cursor state is read past, not applied
  file[52] = 1;
  WriteFile("SONG.QVX", file);
  // Row 3 differs from the 9 put into the file, so a cursor taken from the file would show up
  // below.
  act_row = 3;
  act_pattern = 0;

  ASSERT_EQ(ReadSong("SONG.QVX"), 1);
  EXPECT_EQ(num_patterns, 1);
  EXPECT_EQ(speed, 7);
  EXPECT_EQ(Bytes(instruments, instruments + 9), Bytes(song.instruments, song.instruments + 9));
  EXPECT_EQ(Bytes(velocities, velocities + 9), Bytes(song.velocities, song.velocities + 9));
  EXPECT_TRUE(Same(Slot(0), song.patterns[0]));
  EXPECT_TRUE(Same(Slot(1), song.patterns[1]));
  EXPECT_EQ(act_row, 3);
  EXPECT_EQ(act_pattern, 0);
  EXPECT_TRUE(midi_.empty()) << "ReadSong sends nothing";

  SendInstruments();
  // Entries 1 to 8 each give status 0xC0 plus the index, then the program; entry 0 with its 128
  // gives nothing.
  EXPECT_EQ(midi_, (Bytes{0xC1, 1, 0xC2, 2, 0xC3, 3, 0xC4, 4, 0xC5, 5, 0xC6, 6, 0xC7, 7, 0xC8, 127}));
}

TEST_F(SongLoader, PlayerLoadSendsTheProgramChangesOnlyAfterASuccessfulRead) {
  WriteFile("SONG.QVX", TwoPatterns().Image());
  ASSERT_EQ(LoadSong("SONG.QVX"), 1);
  // Eight program changes of two bytes each.
  EXPECT_EQ(midi_.size(), 16u);
  midi_.clear();
  // 5431 is 55 header bytes plus one pattern of 5376, so the length is plausible and the zeroed
  // signature is what gets it refused with 2. A file that is not there gives 0.
  WriteFile("BAD.QVX", Bytes(5431, 0));
  EXPECT_EQ(LoadSong("BAD.QVX"), 2);
  EXPECT_EQ(LoadSong("NOSUCH.QVX"), 0);
  // The name is used as it stands: no extension is added.
  EXPECT_EQ(LoadSong("SONG"), 0);
  EXPECT_TRUE(midi_.empty());
}

TEST_F(SongLoader, ProgramNumbersThatAreNotMidiDataAreNotSent) {
  const uint8_t ins[9] = {128, 0, 128, 127, 255, 200, 9, 0x80, 1};
  std::memcpy(instruments, ins, 9);
  SendInstruments();
  // Entries above 127 are skipped without shifting the rest: entry 3 still goes out on 0xC3.
  EXPECT_EQ(Messages(midi_), (std::vector<Bytes>{{0xC1, 0}, {0xC3, 127}, {0xC6, 9}, {0xC8, 1}}));
}

TEST_F(SongLoader, RefusedFilesLeaveTheSongUntouched) {
  const Bytes good = TwoPatterns().Image();
  auto with_word = [&](size_t at, uint16_t v) {
    // Changes one little-endian header word in a copy, so each case differs from a loadable file
    // in that word alone.
    Bytes b = good;
    b[at] = static_cast<uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
    return b;
  };
  // A valid song at the limit. Its case raises the last index from 99 to 100 and appends 5376
  // bytes, so the length still matches and only the count can be refused.
  SongImage hundred;
  hundred.last = 99;
  hundred.patterns.assign(100, EmptyPattern());

  const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      {"empty file", {}},
      {"header cut short", Bytes(good.begin(), good.begin() + 40)},
      {"header only", Bytes(good.begin(), good.begin() + 55)},
      {"last pattern one byte short", Bytes(good.begin(), good.end() - 1)},
      {"second pattern missing", Bytes(good.begin(), good.begin() + 55 + 5376)},
      {"signature differs in its last character", [&] { Bytes b = good; b[14] = 'H'; return b; }()},
      {"signature in lower case", [&] { Bytes b = good; std::memcpy(b.data(), "qvxtracker song", 15); return b; }()},
      {"pattern count -1", with_word(15, 0xFFFF)},
      {"pattern count 100", [&] { Bytes b = hundred.Image(); b[15] = 100; b.resize(b.size() + 5376); return b; }()},
      {"pattern count 0x7FFF", with_word(15, 0x7FFF)},
      {"speed 0", with_word(17, 0)},
      {"speed 256", with_word(17, 256)},
      {"speed negative", with_word(17, 0xFFFB)},
  };
  PATTERN edit = EmptyPattern();
  edit.track[0].row[0] = {48, 2, 0x33, 0, 0};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Start values return before each case; they differ from the song's own (speed 50 against 7,
    // instrument 69 against 1), so a partial load is visible.
    qvxtest::ResetProgramState();
    // Different fill bytes per slot also reveal a pattern written to the wrong slot.
    FillSlot(0, 0xA5);
    FillSlot(1, 0x5A);
    pattern = edit;
    WriteFile("X.QVX", c.file);
    EXPECT_EQ(ReadSong("X.QVX"), 2);
    EXPECT_EQ(num_patterns, 0);
    EXPECT_EQ(speed, 50);
    EXPECT_EQ(instruments[1], 69);
    EXPECT_EQ(velocities[1], 64);
    EXPECT_TRUE(Same(pattern, edit)) << "edit buffer changed";
    PATTERN a5, x5a;
    std::memset(&a5, 0xA5, sizeof a5);
    std::memset(&x5a, 0x5A, sizeof x5a);
    EXPECT_TRUE(Same(Slot(0), a5)) << "bank slot 0 changed";
    EXPECT_TRUE(Same(Slot(1), x5a)) << "bank slot 1 changed";
  }
  EXPECT_TRUE(midi_.empty());
}

TEST_F(SongLoader, LimitsThatArePlayable) {
  // 100 patterns, speed 255 and trailing bytes after the last pattern.
  SongImage s;
  s.last = 99;
  s.speed = 255;
  s.patterns.assign(100, EmptyPattern());
  s.patterns[99].track[5].row[5] = {72, 8, 1, 0, 0};
  Bytes b = s.Image();
  // 55 + 100 * 5376 = 537655.
  ASSERT_EQ(b.size(), 537655u);
  b.push_back(0xEE);
  WriteFile("BIG.QVX", b);
  ASSERT_EQ(ReadSong("BIG.QVX"), 1);
  EXPECT_EQ(num_patterns, 99);
  EXPECT_EQ(speed, 255);
  EXPECT_TRUE(Same(Slot(99), s.patterns[99]));

  SongImage one;
  one.speed = 1;
  WriteFile("ONE.QVX", one.Image());
  // Loaded over the 100-pattern song, so slot 99 still holds that song's pattern.
  ASSERT_EQ(ReadSong("ONE.QVX"), 1);
  EXPECT_EQ(num_patterns, 0);
  EXPECT_EQ(speed, 1);
  // Slots above the song keep what they held.
  EXPECT_TRUE(Same(Slot(99), s.patterns[99]));
}

TEST_F(SongLoader, TheDemoSongsLoad) {
  const struct {
    const char* name;
    int16_t last;
  } demos[] = {{"DEMO1.QVX", 4}, {"DEMO2.QVX", 1}};
  for (const auto& d : demos) {
    SCOPED_TRACE(d.name);
    const fs::path path = fs::path(QVX_EXAMPLES_DIR) / d.name;
    ASSERT_TRUE(fs::exists(path));
    ASSERT_EQ(ReadSong(path.c_str()), 1);
    EXPECT_EQ(num_patterns, d.last);
    // Starts at 1 because entry 0 may hold 128, as in the songs above.
    for (int i = 1; i <= 8; ++i) EXPECT_LE(instruments[i], 127);
    // Several melodic channels and the rhythm part with kick, snare and
    // closed hat, accents and delays.
    std::set<int> channels, drums;
    int accents = 0, delays = 0;
    // Inclusive, since num_patterns is the index of the last pattern.
    for (int16_t n = 0; n <= num_patterns; ++n) {
      const PATTERN p = Slot(n);
      for (const TRACK& t : p.track) {
        for (const RECORD& r : t.row) {
          // Counts real notes only: 0 is an empty cell, and 0x80 is a note off.
          if (r.note == 0 || r.note > 127) continue;
          channels.insert(r.channel);
          if (r.channel == 0) drums.insert(r.note);
          // 255 marks a cell without a velocity of its own, so any other value counts as an
          // accent.
          if (r.velocity != 255) ++accents;
          if (r.effect == kEffectDelay) ++delays;
        }
      }
    }
    // Channel 0 is among the four, which leaves at least three melodic ones.
    EXPECT_GE(channels.size(), 4u);
    EXPECT_TRUE(channels.count(0));
    for (int key : {36, 38, 42}) EXPECT_TRUE(drums.count(key)) << key;
    EXPECT_GT(accents, 0);
    EXPECT_GT(delays, 0);
  }
}

}  // namespace
}  // namespace playtest
