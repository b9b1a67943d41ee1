// Timer rate and the timer interrupt hook: the port traffic of SetTimer and
// ResetTimer, and the installation and removal of the tick on vector 8.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/pc/bus.h"
#include "player/player.h"

namespace {

using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

class Timer : public ::testing::Test {
 protected:
  Writes writes;
  void SetUp() override {
    for (uint16_t port : {uint16_t{0x40}, uint16_t{0x43}})
      machine::MapPort(port, {}, [this](uint16_t p, uint8_t v) { writes.push_back({p, v}); });
  }
  void TearDown() override { machine::UnmapAllPorts(); }
};

TEST_F(Timer, SetTimerProgramsCounter0WithTheDivisor) {
  struct Case {
    uint16_t freq;
    uint8_t low, high;
  };
  const Case cases[] = {
      {500, 0x52, 0x09},    // 2386
      {18, 0xFF, 0xFF},     // 66287 does not fit: the slowest rate
      {1, 0xFF, 0xFF},
      {19, 0x4E, 0xF5},     // 62798
      {1000, 0xA9, 0x04},   // 1193
      {65535, 0x12, 0x00},  // 18
      {0, 0xFF, 0xFF},      // no divisor for 0: the slowest rate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.freq);
    writes.clear();
    SetTimer(c.freq);
    EXPECT_EQ(writes, (Writes{{0x43, 0x36}, {0x40, c.low}, {0x40, c.high}}));
  }
}

TEST_F(Timer, ResetTimerRestoresTheSlowestRate) {
  ResetTimer();
  EXPECT_EQ(writes, (Writes{{0x43, 0x36}, {0x40, 0xFF}, {0x40, 0xFF}}));
}

int previous_runs = 0;
void PreviousHandler() { ++previous_runs; }

TEST(TimerHandler, InstallsTheTickAndPutsThePreviousHandlerBack) {
  SetVect(8, PreviousHandler);
  playing = 2;
  notes_to_play[3] = {4, 100, 60, 4};
  InitTimerHandler();
  EXPECT_EQ(GetVect(8), NewTimerHandler);
  EXPECT_EQ(OldTimerHandler, PreviousHandler);
  EXPECT_EQ(playing, 0);
  for (const NOTE_TO_PLAY& n : notes_to_play) {
    EXPECT_EQ(n.channel, 0xFF);
    EXPECT_EQ(n.playtime, 0);
    EXPECT_EQ(n.old_note, 0xFF);
    EXPECT_EQ(n.old_channel, 0xFF);
  }
  // A second installation keeps the handler it found first.
  InitTimerHandler();
  EXPECT_EQ(OldTimerHandler, PreviousHandler);
  previous_runs = 0;
  GetVect(8)();
  EXPECT_EQ(previous_runs, 1);

  RemoveTimerHandler();
  EXPECT_EQ(GetVect(8), PreviousHandler);
}

}  // namespace
