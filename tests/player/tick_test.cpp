// The sequencer tick, driven directly tick by tick, with a recorder on the
// MPU-401 data port: which bytes each tick sends and what state it leaves.
#include <gtest/gtest.h>

#include <random>

#include "model/bank.h"
#include "tests/support/mpu_double.h"
#include "player/player.h"

using coretest::Bytes;

namespace {

int chained = 0;
void CountChain() { ++chained; }

class Tick : public ::testing::Test {
 protected:
  Bytes out;

  void SetUp() override {
    coretest::RecordMidi(&out);
    ClearPattern();
    pattern2 = pattern;
    speed = 6;
    num_patterns = 0;
    for (uint8_t& v : velocities) v = 64;
    OldTimerHandler = CountChain;
    chained = 0;
    Arm();
  }
  void TearDown() override {
    coretest::UnmapMidi();
    playing = 0;
    OldTimerHandler = nullptr;
  }

  // The state a start of playback at the first pattern leaves.
  static void Arm() {
    for (NOTE_TO_PLAY& n : notes_to_play) n = {0xFF, 0, 0xFF, 0xFF};
    pattern_pointer = &pattern;
    to_copy = 1;
    pattern_to_play = 0;
    row_to_play = 0;
    speeder = 0;
    xms_swap = 0;
    playing = 1;
  }

  static void Put(PATTERN& p, int track, int row, uint8_t note, uint8_t channel, uint8_t velocity,
                  uint8_t effect = 0, uint8_t value = 0) {
    p.track[track].row[row] = {note, channel, velocity, effect, value};
  }

  // Runs `n` ticks; returns the bytes sent by each.
  std::vector<Bytes> Run(int n) {
    std::vector<Bytes> per_tick;
    for (int i = 0; i < n; ++i) {
      out.clear();
      NewTimerHandler();
      per_tick.push_back(out);
    }
    out.clear();
    return per_tick;
  }

  // Runs `n` ticks; returns all bytes sent.
  Bytes RunAll(int n) {
    Bytes all;
    for (const Bytes& b : Run(n)) all.insert(all.end(), b.begin(), b.end());
    return all;
  }

  // Ticks on which anything was sent, with what.
  std::vector<std::pair<int, Bytes>> Sent(int n) {
    std::vector<std::pair<int, Bytes>> sent;
    std::vector<Bytes> per_tick = Run(n);
    for (int i = 0; i < n; ++i)
      if (!per_tick[i].empty()) sent.push_back({i, per_tick[i]});
    return sent;
  }
};

using SentList = std::vector<std::pair<int, Bytes>>;

TEST_F(Tick, CellSoundsOnItsRowStartPlusItsDelay) {
  struct Case {
    uint8_t effect, value;
    int due;
  };
  // speed 6, cell in row 2: the row starts at t = 12.
  for (Case c : {Case{kEffectDelay, 3, 15}, Case{kEffectDelay, 0, 12}, Case{kEffectDelay, 5, 17},
                 Case{'V', 3, 12}, Case{0, 9, 12}}) {
    SCOPED_TRACE(testing::Message() << "effect " << int(c.effect) << " value " << int(c.value));
    ClearPattern();
    Put(pattern, 7, 2, 60, 1, 0x50, c.effect, c.value);
    Arm();
    EXPECT_EQ(Sent(64 * 6), (SentList{{c.due, {0x91, 60, 0x50}}}));
  }
}

TEST_F(Tick, NextNoteOnATrackCutsThePreviousOne) {
  speed = 2;
  velocities[2] = 64;
  Put(pattern, 4, 0, 55, 2, 0xFF);
  Put(pattern, 4, 1, 60, 2, 0xFF);
  EXPECT_EQ(Sent(8), (SentList{{0, {0x92, 0x37, 0x40}}, {2, {0x92, 0x37, 0x00, 0x92, 0x3C, 0x40}}}));
}

TEST_F(Tick, NoteOffCellSilencesTheLastNoteAndKeepsIt) {
  speed = 1;
  Put(pattern, 0, 0, kNoteOff, 0xFF, 0xFF);  // nothing has sounded: nothing to silence
  Put(pattern, 0, 1, 60, 1, 0x50);           // first note: no note-off before it
  Put(pattern, 0, 2, kNoteOff, 0xFF, 0xFF);
  Put(pattern, 0, 3, 62, 3, 0x10);  // cuts note 60 a second time
  EXPECT_EQ(Sent(64), (SentList{{1, {0x91, 60, 0x50}},
                                {2, {0x91, 60, 0x00}},
                                {3, {0x91, 60, 0x00, 0x93, 62, 0x10}}}));
  EXPECT_EQ(notes_to_play[0].old_note, 62);
  EXPECT_EQ(notes_to_play[0].old_channel, 3);
}

TEST_F(Tick, VelocityAndChannelOfANote) {
  struct Case {
    uint8_t channel, velocity, table4;
    Bytes expected;
  };
  const Case cases[] = {
      {0, 0xFF, 64, {0x99, 60, 0x10}},  // rhythm part: index 9, entry 0
      {5, 0xFF, 64, {0x95, 60, 0x15}},  // default of channel 5
      {9, 0xFF, 64, {0x99, 60, 0x10}},  // index 9 uses the rhythm entry
      {3, 0x00, 64, {0x93, 60, 0x00}},  // an explicit 0 is sent as it is
      {8, 0x7F, 64, {0x98, 60, 0x7F}},
      {1, 0x80, 64, {0x91, 60, 0x7F}},  // velocities MIDI cannot carry are capped
      {1, 0xFE, 64, {0x91, 60, 0x7F}},
      {4, 0xFF, 200, {0x94, 60, 0x7F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "channel " << int(c.channel) << " velocity " << int(c.velocity));
    for (int i = 0; i < 9; ++i) velocities[i] = static_cast<uint8_t>(0x10 + i);
    velocities[4] = c.table4;
    ClearPattern();
    Put(pattern, 0, 0, 60, c.channel, c.velocity);
    Arm();
    EXPECT_EQ(RunAll(1), c.expected);
  }
}

TEST_F(Tick, NoteCellsMidiCannotCarrySendNothing) {
  struct Case {
    uint8_t note, channel;
  };
  for (Case c : {Case{129, 1}, Case{255, 1}, Case{60, 10}, Case{60, 200}, Case{60, 0xFF}}) {
    SCOPED_TRACE(testing::Message() << "note " << int(c.note) << " channel " << int(c.channel));
    ClearPattern();
    Put(pattern, 0, 0, c.note, c.channel, 0x40);
    Put(pattern, 0, 1, 61, 2, 0x40);  // next note: nothing to cut
    Arm();
    EXPECT_EQ(Sent(12), (SentList{{6, {0x92, 61, 0x40}}}));
  }
}

TEST_F(Tick, EmptyCellAtAMatchingTickSendsNothingAndKeepsTheTrack) {
  // Track 0 latches t = 0 in the first pattern; in the second the tick meets
  // t = 0 again with an empty cell there. Its next note still cuts note 60.
  num_patterns = 1;
  speed = 2;
  Put(pattern, 0, 0, 60, 1, 0x40);
  Put(pattern2, 0, 1, 62, 1, 0x40);
  SentList sent = Sent(2 * 64 * 2);
  EXPECT_EQ(sent, (SentList{{0, {0x91, 60, 0x40}}, {130, {0x91, 60, 0x00, 0x91, 62, 0x40}}}));
  // The very first tick: every track is due at t = 0 with row 0 empty.
  ClearPattern();
  Arm();
  EXPECT_EQ(RunAll(1), Bytes{});
  for (const NOTE_TO_PLAY& n : notes_to_play) {
    EXPECT_EQ(n.channel, 0xFF);
    EXPECT_EQ(n.old_note, 0xFF);
    EXPECT_EQ(n.old_channel, 0xFF);
  }
}

TEST_F(Tick, DelayBeyondItsRowNeverSounds) {
  struct Case {
    int16_t speed;
    int row;
    uint8_t delay;
  };
  // Speed 1: a delay of 1 or more; a delay into the next, empty row; a due
  // time past the end of the pattern.
  for (Case c : {Case{1, 0, 1}, Case{1, 10, 40}, Case{4, 0, 4}, Case{4, 3, 5}, Case{2, 63, 255}}) {
    SCOPED_TRACE(testing::Message() << "speed " << c.speed << " delay " << int(c.delay));
    speed = c.speed;
    ClearPattern();
    Put(pattern, 3, c.row, 60, 1, 0x40, kEffectDelay, c.delay);
    Arm();
    EXPECT_EQ(RunAll(64 * c.speed), Bytes{});
    EXPECT_EQ(notes_to_play[3].old_note, 0xFF);
  }
  // With speed 1 every tick is a row of its own.
  speed = 1;
  ClearPattern();
  Put(pattern, 0, 0, 60, 1, 0x40);
  Put(pattern, 1, 1, 61, 1, 0x40);
  Put(pattern, 2, 5, 62, 1, 0x40);
  Arm();
  EXPECT_EQ(Sent(64), (SentList{{0, {0x91, 60, 0x40}}, {1, {0x91, 61, 0x40}}, {5, {0x91, 62, 0x40}}}));
}

TEST_F(Tick, SongEndsAfterTheLastRowOfTheLastPattern) {
  speed = 3;
  Put(pattern, 0, 0, 60, 1, 0x40);
  Run(64 * 3 - 1);
  EXPECT_EQ(playing, 1);
  EXPECT_EQ(row_to_play, 63);
  Run(1);
  EXPECT_EQ(playing, 2);
  EXPECT_EQ(pattern_to_play, 1);
  EXPECT_EQ(row_to_play, 0);
  EXPECT_EQ(xms_swap, 0);
  EXPECT_EQ(pattern_pointer, &pattern);
  EXPECT_EQ(RunAll(64 * 3), Bytes{});  // row 0's note would sound again if it went on
  EXPECT_EQ(chained, 2 * 64 * 3);
}

TEST_F(Tick, PatternEndSwitchesBuffersAndAsksForARefill) {
  num_patterns = 2;
  speed = 1;
  Put(pattern, 0, 0, 60, 1, 0x40);
  Put(pattern2, 0, 0, 62, 1, 0x40);
  EXPECT_EQ(Sent(64), (SentList{{0, {0x91, 60, 0x40}}}));
  EXPECT_EQ(pattern_pointer, &pattern2);
  EXPECT_EQ(xms_swap, 1);
  EXPECT_EQ(pattern_to_play, 1);
  EXPECT_EQ(row_to_play, 0);
  EXPECT_EQ(speeder, 0);
  EXPECT_EQ(to_copy, 1);
  xms_swap = 0;
  EXPECT_EQ(Sent(64), (SentList{{0, {0x91, 60, 0x00, 0x91, 62, 0x40}}}));
  EXPECT_EQ(pattern_pointer, &pattern);
  EXPECT_EQ(xms_swap, 1);
  EXPECT_EQ(playing, 1);
}

TEST_F(Tick, FullRowSends72BytesInTrackOrder) {
  speed = 2;
  Bytes expected;
  for (int i = 0; i < 12; ++i) {
    uint8_t ch = static_cast<uint8_t>(i % 9);
    uint8_t idx = ch == 0 ? 9 : ch;
    Put(pattern, i, 0, static_cast<uint8_t>(30 + i), ch, static_cast<uint8_t>(i));
    Put(pattern, i, 1, static_cast<uint8_t>(70 + i), static_cast<uint8_t>(8 - ch), 0xFF);
    uint8_t idx2 = 8 - ch == 0 ? 9 : static_cast<uint8_t>(8 - ch);
    Bytes track = {static_cast<uint8_t>(0x90 + idx), static_cast<uint8_t>(30 + i), 0,
                   static_cast<uint8_t>(0x90 + idx2), static_cast<uint8_t>(70 + i), 64};
    expected.insert(expected.end(), track.begin(), track.end());
  }
  std::vector<Bytes> per_tick = Run(4);
  EXPECT_EQ(per_tick[0].size(), 36u);
  EXPECT_EQ(per_tick[2], expected);
}

TEST_F(Tick, ChainsToThePreviousHandlerOnEveryTick) {
  Put(pattern, 0, 0, 60, 1, 0x40);
  for (int8_t state : {int8_t{0}, int8_t{1}, int8_t{2}}) {
    SCOPED_TRACE(int(state));
    Arm();
    playing = state;
    chained = 0;
    Bytes sent = RunAll(10);
    EXPECT_EQ(chained, 10);
    EXPECT_EQ(sent.empty(), state != 1);
  }
}

// Whatever a song file holds, the byte stream stays well-formed MIDI: note-on
// status bytes for channel indices 1 to 9, each followed by two data bytes.
TEST_F(Tick, ArbitraryCellsGiveWellFormedMidi) {
  std::mt19937 rng(1234);
  auto byte = [&rng] { return static_cast<uint8_t>(rng() & 0xFF); };
  for (int round = 0; round < 20; ++round) {
    for (PATTERN* p : {&pattern, &pattern2}) {
      for (TRACK& t : p->track) {
        for (RECORD& r : t.row) {
          r = {byte(), byte(), byte(), byte(), byte()};
          if (rng() % 2) r.note = static_cast<uint8_t>(r.note % 2 ? kNoteOff : r.note & 0x7F);
          if (rng() % 2) r.channel = static_cast<uint8_t>(r.channel % 10);
          if (rng() % 2) r.effect = kEffectDelay;
          if (rng() % 2) r.effect_value = static_cast<uint8_t>(r.effect_value % 8);
        }
      }
    }
    for (uint8_t& v : velocities) v = byte();
    speed = static_cast<int16_t>(1 + rng() % 4);
    num_patterns = 3;
    Arm();
    Bytes all = RunAll(4 * 64 * speed);
    EXPECT_EQ(playing, 2);
    ASSERT_EQ(all.size() % 3, 0u);
    for (size_t i = 0; i < all.size(); i += 3) {
      ASSERT_GE(all[i], 0x91);
      ASSERT_LE(all[i], 0x99);
      ASSERT_LT(all[i + 1], 0x80);
      ASSERT_GT(all[i + 1], 0);
      ASSERT_LT(all[i + 2], 0x80);
    }
  }
}

}  // namespace
