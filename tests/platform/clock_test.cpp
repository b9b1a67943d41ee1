// The fast clock: ticks fall due by virtual time, every wait moves time on
// instead of sleeping, and a run is the same every time.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "midi/mpu401.h"
#include "platform/pc/clock.h"
#include "platform/pc/devices.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "tests/platform/test_util.h"
#include "tests/support/files.h"
#include "tests/support/smf.h"

namespace {

constexpr uint64_t kMs = 1000000;

void SetDivisor(uint16_t divisor) {
  outportb(0x43, 0x36);
  outportb(0x40, static_cast<uint8_t>(divisor & 0xFF));
  outportb(0x40, static_cast<uint8_t>(divisor >> 8));
}

std::vector<uint64_t> tick_times;
INTERRUPT_HANDLER bios_handler = nullptr;
void RecordingHandler() {
  tick_times.push_back(machine::ClockNs());
  ChainInterrupt(bios_handler);
}

class FastClock : public ::testing::Test {
 protected:
  void Boot(const std::string& midi_out = "none") {
    machine::Boot({.midi_out = midi_out, .terminal = false, .clock = machine::ClockKind::kFast});
    tick_times.clear();
    bios_handler = GetVect(8);
    SetVect(8, RecordingHandler);
  }
  void TearDown() override { machine::Shutdown(); }
};

TEST_F(FastClock, TicksFallDueByVirtualTimeAtTheirExactTimes) {
  Boot();
  SetDivisor(2386);  // the programs' 500 Hz
  const uint64_t start = machine::ClockNs();
  delay(1000);
  const uint64_t end = machine::ClockNs();
  // A second of virtual time at once, every tick on its grid: the new rate
  // starts at the last BIOS tick (the boot, 0) and each tick is seen at its
  // due time.
  EXPECT_GE(end - start, 1000 * kMs);
  EXPECT_LT(end - start, 1000 * kMs + 10000);
  ASSERT_EQ(tick_times.size(), static_cast<size_t>((end * 1193180 / 1000000000) / 2386));
  for (size_t i = 0; i < tick_times.size(); ++i) ASSERT_EQ(tick_times[i], machine::TimerTickNs(i + 1, 2386)) << i;
  EXPECT_EQ(machine::TimerBiosTicks(), tick_times.size());
}

TEST_F(FastClock, EveryWaitMovesTimeOnAndPollingLoopsDoToo) {
  Boot();
  SetDivisor(2386);
  struct Case {
    const char* wait;
    void (*run)();
    uint64_t at_least_ns, below_ns;
  };
  const Case cases[] = {
      {"delay", [] { delay(7); }, 7 * kMs, 7 * kMs + 100000},
      {"idle call", [] { ReleaseTimeSlice(2500); }, 2500000, 2500000 + 100000},
      // A retrace wait: out of the retrace, then into the next one.
      {"retrace",
       [] {
         while (inportb(0x3DA) & 0x08) {
         }
         while (!(inportb(0x3DA) & 0x08)) {
         }
       },
       1, 1000000000 / 70 + 100000},
      // A loop that polls a port with no wait at all still moves time on.
      {"port poll",
       [] {
         for (int i = 0; i < 5000; ++i) (void)inportb(0x331);
       },
       5 * kMs, 5 * kMs + 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wait);
    const uint64_t before = machine::ClockNs();
    c.run();
    const uint64_t took = machine::ClockNs() - before;
    EXPECT_GE(took, c.at_least_ns);
    EXPECT_LT(took, c.below_ns);
  }
  // The retrace wait ended at the start of a frame.
  while (inportb(0x3DA) & 0x08) {
  }
  while (!(inportb(0x3DA) & 0x08)) {
  }
  EXPECT_LT((machine::ClockNs() - 1000) % (1000000000 / 70), 2000u);
  // The ticks that fell due on the way all ran, on time.
  for (size_t i = 0; i < tick_times.size(); ++i) ASSERT_EQ(tick_times[i], machine::TimerTickNs(i + 1, 2386)) << i;
  EXPECT_EQ(tick_times.size(), static_cast<size_t>((machine::ClockNs() * 1193180 / 1000000000) / 2386));
}

TEST_F(FastClock, AKeyWaitingEndsTheIdleCallAtOnceAndWithoutKeysNothingWaits) {
  Boot();
  machine::QueueKeys({'a'});
  uint64_t before = machine::ClockNs();
  ReleaseTimeSlice(20000);
  EXPECT_LT(machine::ClockNs() - before, 10000u);  // a few service calls
  EXPECT_EQ(getch(), 'a');
  // No key: kbhit answers at once and getch gives Esc, as at the end of input.
  before = machine::ClockNs();
  EXPECT_EQ(kbhit(), 0);
  EXPECT_EQ(getch(), 0x1B);
  EXPECT_LT(machine::ClockNs() - before, 10000u);
}

TEST_F(FastClock, ANewDivisorStartsItsScheduleAtTheLastTick) {
  Boot();
  SetDivisor(2386);
  delay(5);  // ticks 1 and 2
  ASSERT_EQ(tick_times.size(), 2u);
  SetDivisor(1193);
  delay(3);
  const uint64_t last = machine::TimerTickNs(2, 2386);
  ASSERT_GE(tick_times.size(), 4u);
  EXPECT_EQ(tick_times[2], last + machine::TimerTickNs(1, 1193));
  EXPECT_EQ(tick_times[3], last + machine::TimerTickNs(2, 1193));
}

// The MIDI file takes the machine's time: a message the program sends between
// ticks carries the time it was sent, one a tick sends that tick's time.
uint64_t sent_from = 0, sent_to = 0;
int ticks_seen = 0;
void NoteEveryTenthTick() {
  if (++ticks_seen % 10 == 0) {
    outportb(0x330, 0x99);
    outportb(0x330, 0x24);
    outportb(0x330, 0x40);
  }
  ChainInterrupt(bios_handler);
}

std::vector<uint8_t> RecordSmf(const std::string& path) {
  machine::Boot({.midi_out = "smf:" + path, .terminal = false, .clock = machine::ClockKind::kFast});
  bios_handler = GetVect(8);
  EXPECT_EQ(MPU_Init(0x330), 1);
  SetDivisor(2386);
  ticks_seen = 0;
  SetVect(8, NoteEveryTenthTick);
  delay(33);
  sent_from = machine::ClockNs();
  MPU_Write(0xC1);
  MPU_Write(0x05);
  sent_to = machine::ClockNs();
  delay(30);
  machine::Shutdown();
  return qvxtest::ReadFile(path);
}

TEST(FastClockSmf, MessagesCarryTheMachinesTimeAndTwoRunsAreIdentical) {
  TempFile f("fast.mid");
  const std::vector<uint8_t> first = RecordSmf(f.path);
  const uint64_t first_sent_from = sent_from;
  const std::vector<uint8_t> second = RecordSmf(f.path);
  EXPECT_EQ(first, second);
  EXPECT_EQ(sent_from, first_sent_from);
  const auto events = qvxtest::SmfEvents(first);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].second, (std::vector<uint8_t>{0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}));  // the tempo
  const uint64_t kTick = 100000;  // ns per file tick
  // Ticks 10, 20, 30 (at 20 ms, 40 ms, 60 ms of 500 Hz) and the program change
  // at the time it was sent, 33 ms and some service calls after the start.
  ASSERT_EQ(sent_from / kTick, sent_to / kTick);
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> expected = {
      {machine::TimerTickNs(10, 2386) / kTick, {0x99, 0x24, 0x40}},
      {sent_from / kTick, {0xC1, 0x05}},
      {machine::TimerTickNs(20, 2386) / kTick, {0x99, 0x24, 0x40}},
      {machine::TimerTickNs(30, 2386) / kTick, {0x99, 0x24, 0x40}},
  };
  ASSERT_GE(events.size(), expected.size() + 2);
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(events[i + 1].first, expected[i].first) << i;
    EXPECT_EQ(events[i + 1].second, expected[i].second) << i;
  }
  EXPECT_EQ(events.back().second, (std::vector<uint8_t>{0xFF, 0x2F, 0x00}));
}

}  // namespace
