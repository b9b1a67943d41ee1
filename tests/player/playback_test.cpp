// Playback control on a booted machine: filling the play buffers from the
// bank, the refill at a buffer switch, stopping, the status line, and whole
// songs played from the bank by the real timer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "tests/support/machine_fixture.h"
#include "tests/support/mpu_double.h"
#include "player/player.h"

namespace {

using coretest::Bytes;

// Slot n holds a pattern whose first cell carries n + 1 as its note and
// whose last effects-lane entry carries n.
void MarkSlots(int count) {
  for (int16_t n = 0; n < count; ++n) {
    ClearPattern();
    SetRecord(0, 0, static_cast<uint8_t>(n + 1), 0xFF, 1, 0, 0);
    pattern.track[11].effect[63] = {0x56, static_cast<uint8_t>(n)};
    StorePattern(n);
  }
}

int Mark(const PATTERN& p) { return p.track[11].effect[63].value; }

class Playback : public coretest::Machine {
 protected:
  Bytes out;
  void SetUp() override {
    Machine::SetUp();
    coretest::RecordMidi(&out);
    num_patterns = 20;
    speed = 1;
    playing = 0;
    xms_swap = 0;
    ClearXMS();
    MarkSlots(101);
    OldTimerHandler = nullptr;
  }
  void TearDown() override {
    playing = 0;
    Machine::TearDown();
  }
};

TEST_F(Playback, StartLoadsThePatternAndTheNextIntoThePlayBuffers) {
  struct Case {
    int16_t pat;
    int first, second;
  };
  for (Case c : {Case{4, 4, 5}, Case{11, 11, 12}, Case{0, 0, 1}, Case{99, 99, 100}}) {
    SCOPED_TRACE(c.pat);
    StopPlaying();
    notes_to_play[5] = {3, 9, 60, 3};
    to_copy = 0;
    row_to_play = 17;
    speeder = 1;
    StartPlaying(c.pat);
    EXPECT_EQ(Mark(pattern), c.first);
    EXPECT_EQ(Mark(pattern2), c.second);
    EXPECT_EQ(pattern_pointer, &pattern);
    EXPECT_EQ(playing, 1);
    EXPECT_EQ(to_copy, 1);
    EXPECT_EQ(pattern_to_play, c.pat);
    EXPECT_EQ(row_to_play, 0);
    EXPECT_EQ(speeder, 0);
    EXPECT_EQ(notes_to_play[5].channel, 0xFF);
    EXPECT_EQ(notes_to_play[5].old_note, 0xFF);
  }
}

TEST_F(Playback, SwitchAtThePatternEndRefillsTheBufferJustLeft) {
  StartPlaying(3);
  for (int i = 0; i < 64; ++i) NewTimerHandler();
  EXPECT_EQ(pattern_pointer, &pattern2);
  EXPECT_EQ(xms_swap, 1);
  EXPECT_EQ(Mark(pattern2), 4);
  StartPlaying(3);
  EXPECT_EQ(xms_swap, 0);
  EXPECT_EQ(Mark(pattern), 5);
  EXPECT_EQ(Mark(pattern2), 4);
  StartPlaying(3);  // nothing asked: nothing loaded
  for (int i = 0; i < 64; ++i) NewTimerHandler();
  EXPECT_EQ(pattern_pointer, &pattern);
  StartPlaying(3);
  EXPECT_EQ(Mark(pattern2), 6);
  EXPECT_EQ(Mark(pattern), 5);
}

TEST_F(Playback, PendingRefillAfterAStopIsServedByTheNextStart) {
  StartPlaying(0);
  for (int i = 0; i < 64; ++i) NewTimerHandler();
  ASSERT_EQ(xms_swap, 1);
  StopPlaying();
  EXPECT_EQ(xms_swap, 1);
  StartPlaying(7);
  EXPECT_EQ(xms_swap, 0);
  EXPECT_EQ(Mark(pattern), 7);
  EXPECT_EQ(Mark(pattern2), 8);
}

TEST_F(Playback, StartDoesNothingOnceTheSongHasEnded) {
  num_patterns = 0;
  StartPlaying(0);
  for (int i = 0; i < 64; ++i) NewTimerHandler();
  ASSERT_EQ(playing, 2);
  std::memset(&pattern, 0x44, sizeof pattern);
  std::memset(&pattern2, 0x55, sizeof pattern2);
  StartPlaying(5);
  EXPECT_EQ(playing, 2);
  EXPECT_EQ(pattern_to_play, 1);
  EXPECT_EQ(pattern.track[0].row[0].note, 0x44);
  EXPECT_EQ(pattern2.track[0].row[0].note, 0x55);
  StopPlaying();
  StartPlaying(5);
  EXPECT_EQ(playing, 1);
  EXPECT_EQ(Mark(pattern), 5);
}

TEST_F(Playback, StopSendsAllNotesOffOnChannels1To9) {
  Bytes expected;
  for (uint8_t i = 0; i < 9; ++i) expected.insert(expected.end(), {uint8_t(0xB1 + i), 0x7B, 0x00});
  StopPlaying();  // nothing playing: sent all the same
  EXPECT_EQ(out, expected);
  out.clear();

  StartPlaying(0);
  NewTimerHandler();
  EXPECT_EQ(out, (Bytes{0x91, 1, 64}));
  out.clear();
  StopPlaying();
  EXPECT_EQ(out, expected);
  EXPECT_EQ(playing, 0);
  for (const NOTE_TO_PLAY& n : notes_to_play) {
    EXPECT_EQ(n.channel, 0xFF);
    EXPECT_EQ(n.playtime, 0);
    EXPECT_EQ(n.old_note, 0xFF);
    EXPECT_EQ(n.old_channel, 0xFF);
  }
  EXPECT_EQ(row_to_play, 1);  // the counters stay where they were
  out.clear();
  NewTimerHandler();
  EXPECT_TRUE(out.empty());
}

// What ShowNfo writes to standard output, with the cursor it left.
std::string StatusLine(uint8_t* row, uint8_t* col) {
  fflush(stdout);
  char path[] = "/tmp/qvx_nfo_XXXXXX";
  int fd = mkstemp(path);
  int saved = dup(1);
  dup2(fd, 1);
  ShowNfo();
  dup2(saved, 1);
  close(saved);
  std::string text(64, '\0');
  ssize_t n = pread(fd, text.data(), text.size(), 0);
  close(fd);
  unlink(path);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  REGS r = {};
  r.ax = 0x0300;
  Int86(0x10, &r);
  *row = RegHigh(r.dx);
  *col = RegLow(r.dx);
  return text;
}

TEST_F(Playback, StatusLineShowsPatternAndLine) {
  num_patterns = 2;
  uint8_t row = 0, col = 0;
  StartPlaying(0);
  EXPECT_EQ(StatusLine(&row, &col), "Pattern:  1 of  3 / Line:  1 of 64");
  for (int i = 0; i < 64 + 9; ++i) NewTimerHandler();
  EXPECT_EQ(StatusLine(&row, &col), "Pattern:  2 of  3 / Line: 10 of 64");
  for (int i = 0; i < 64 * 2 - 9; ++i) NewTimerHandler();
  ASSERT_EQ(playing, 2);
  EXPECT_EQ(StatusLine(&row, &col), "Pattern:  4 of  3 / Line:  1 of 64");
  EXPECT_EQ(row, 5);
  (void)col;
}

std::atomic<int> previous_ticks{0};
void CountPrevious() { previous_ticks.fetch_add(1, std::memory_order_relaxed); }

// A three-pattern song plays from the bank on the 500 Hz timer, with the
// refill kept up by the main loop as the programs do it.
TEST_F(Playback, SongPlaysFromTheBankOnTheTimer) {
  ClearXMS();
  num_patterns = 2;
  speed = 3;  // 384 ms a pattern
  for (uint8_t& v : velocities) v = 64;
  ClearPattern();
  SetRecord(0, 0, 60, 0xFF, 1, 0, 0);
  SetRecord(5, 40, kNoteOff, 0xFF, 0xFF, 0, 0);  // track 5 has sounded nothing
  StorePattern(0);
  ClearPattern();
  SetRecord(0, 0, 61, 0x70, 2, 0, 0);
  SetRecord(11, 63, 36, 0x7F, 0, 0, 0);
  StorePattern(1);
  ClearPattern();
  SetRecord(0, 10, 62, 0xFF, 3, kEffectDelay, 1);
  SetRecord(0, 20, kNoteOff, 0xFF, 0xFF, 0, 0);
  StorePattern(2);
  ClearPattern();
  SetRecord(0, 0, 99, 0x7F, 1, 0, 0);  // after the song: loaded, never played
  StorePattern(3);

  INTERRUPT_HANDLER machine_handler = GetVect(8);
  SetVect(8, CountPrevious);
  previous_ticks = 0;
  SetTimer(500);
  InitTimerHandler();
  int waits = 0;
  StartPlaying(0);
  while (playing == 1 && waits++ < 5000) {
    StartPlaying(0);
    ReleaseTimeSlice(1000);
  }
  const int8_t end_state = playing;
  StopPlaying();
  RemoveTimerHandler();
  ResetTimer();
  SetVect(8, machine_handler);

  EXPECT_EQ(end_state, 2);
  EXPECT_EQ(pattern_to_play, 3);
  EXPECT_GE(previous_ticks.load(), 3 * 64 * 3);
  std::vector<Bytes> messages;
  for (size_t i = 0; i + 3 <= out.size(); i += 3) messages.push_back({out[i], out[i + 1], out[i + 2]});
  EXPECT_EQ(out.size() % 3, 0u);
  std::vector<Bytes> expected = {
      {0x91, 60, 64},                    // pattern 0, row 0
      {0x91, 60, 0}, {0x92, 61, 0x70},   // pattern 1, row 0
      {0x99, 36, 0x7F},                  // pattern 1, row 63
      {0x92, 61, 0}, {0x93, 62, 64},     // pattern 2, row 10 + 1 tick
      {0x93, 62, 0},                     // pattern 2, row 20
  };
  for (uint8_t i = 0; i < 9; ++i) expected.push_back({uint8_t(0xB1 + i), 0x7B, 0x00});
  EXPECT_EQ(messages, expected);
}

}  // namespace
