// Port bus, processor model, timer and MPU-401 of a booted machine.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "midi/mpu401.h"
#include "platform/pc/bus.h"
#include "platform/pc/devices.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "tests/platform/test_util.h"

namespace {

class Machine : public ::testing::Test {
 protected:
  void Boot(machine::Options o = {}) {
    o.terminal = false;
    if (o.midi_out == "auto") o.midi_out = "none";
    machine::Boot(o);
  }
  void TearDown() override { machine::Shutdown(); }
};

// Sets the timer to `divisor` the way programs do.
void SetDivisor(uint16_t divisor) {
  outportb(0x43, 0x36);
  outportb(0x40, static_cast<uint8_t>(divisor & 0xFF));
  outportb(0x40, static_cast<uint8_t>(divisor >> 8));
}

// Waits (idle, letting ticks run) until `done` or about `ms` milliseconds.
template <class Done>
void WaitFor(Done done, unsigned ms) {
  for (unsigned i = 0; i < ms && !done(); ++i) delay(1);
}

TEST_F(Machine, UnmappedPortsReadFFAndDoublesReplaceDevices) {
  Boot();
  EXPECT_EQ(inportb(0x280), 0xFF);
  outportb(0x280, 0x12);  // ignored
  std::vector<uint8_t> written;
  machine::MapPort(0x280, [](uint16_t p) { return static_cast<uint8_t>(p & 0xFF); },
                   [&](uint16_t, uint8_t v) { written.push_back(v); });
  outportb(0x280, 0x12);
  EXPECT_EQ(inportb(0x280), 0x80);
  EXPECT_EQ(written, std::vector<uint8_t>{0x12});
  // A double on the MPU-401's data port takes over from the device.
  machine::MapPort(0x330, {}, [&](uint16_t, uint8_t v) { written.push_back(v); });
  outportb(0x330, 0x99);
  EXPECT_EQ(written.back(), 0x99);
  machine::UnmapPort(0x280);
  EXPECT_EQ(inportb(0x280), 0xFF);
}

TEST_F(Machine, TimerPortsSetThePeriod) {
  Boot();
  EXPECT_EQ(machine::TimerDivisor(), 65536u);  // the BIOS rate
  struct Case {
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    uint32_t divisor;
  };
  const Case cases[] = {
      {{{0x43, 0x36}, {0x40, 0x52}, {0x40, 0x09}}, 2386},
      {{{0x43, 0x36}, {0x40, 0xFF}, {0x40, 0xFF}}, 65535},
      {{{0x43, 0x36}, {0x40, 0x00}, {0x40, 0x00}}, 65536},  // 0 means 65536
      {{{0x43, 0x16}, {0x40, 0x34}}, 0x34},                 // low byte only
      {{{0x43, 0x26}, {0x40, 0x12}}, 0x1200},               // high byte only
      {{{0x43, 0x76}, {0x41, 0x01}}, 0x1200},               // counter 1: not ours
  };
  for (const Case& c : cases) {
    for (auto [port, value] : c.writes) outportb(port, value);
    EXPECT_EQ(machine::TimerDivisor(), c.divisor);
  }
  // Only the high byte completes a divisor.
  outportb(0x43, 0x36);
  outportb(0x40, 0x52);
  EXPECT_EQ(machine::TimerDivisor(), 0x1200u);
}

int chained_runs = 0;
INTERRUPT_HANDLER previous_handler = nullptr;
void ChainingHandler() {
  ++chained_runs;
  ChainInterrupt(previous_handler);
}

TEST_F(Machine, Vector8HandlerChainsToTheMachinesTickCounter) {
  Boot();
  previous_handler = GetVect(8);
  ASSERT_NE(previous_handler, nullptr);  // the machine's own handler is there from boot
  chained_runs = 0;
  SetVect(8, ChainingHandler);
  uint32_t bios_before = machine::TimerBiosTicks();
  SetDivisor(1193);  // 1000 Hz
  WaitFor([] { return chained_runs >= 50; }, 3000);
  SetVect(8, previous_handler);
  // Every run of ours reached the previous handler, which counts ticks.
  EXPECT_GE(chained_runs, 50);
  EXPECT_EQ(machine::TimerBiosTicks() - bios_before, static_cast<uint32_t>(chained_runs));
}

TEST_F(Machine, TicksComeAtTheProgrammedRate) {
  Boot();
  SetDivisor(1193);  // 1000 Hz
  delay(20);         // the new rate is in force
  uint32_t before = machine::TimerBiosTicks();
  auto start = std::chrono::steady_clock::now();
  delay(300);
  uint32_t ticks = machine::TimerBiosTicks() - before;
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // One a millisecond; loose, as the machine running the tests is shared. A
  // burst or a stuck timer falls far outside.
  EXPECT_GT(ticks, 0.5 * ms);
  EXPECT_LT(ticks, 1.5 * ms + 5);
}

TEST_F(Machine, HopelesslyLateTicksRestartTheScheduleInsteadOfBursting) {
  Boot();
  SetDivisor(1193);  // 1000 Hz
  delay(20);
  // The program keeps the processor for 400 ms without an interruptible
  // point, as a stopped process would.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  while (std::chrono::steady_clock::now() < until) {
  }
  uint32_t before = machine::TimerBiosTicks();
  auto start = std::chrono::steady_clock::now();
  delay(30);
  uint32_t ticks = machine::TimerBiosTicks() - before;
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // Catching up would run the 400 missed ticks at once.
  EXPECT_LT(ticks, 1.5 * ms + 20);
  EXPECT_GT(ticks, 0u);
}

// The main thread changes two plain globals between port accesses; a
// handler that could run between the two stores would see them differ.
// ThreadSanitizer sees any access that is not ordered by the processor.
uint32_t first_value = 0, second_value = 0;
uint32_t handler_runs = 0, torn_reads = 0;
volatile int spin_sink = 0;
void CheckingHandler() {
  ++handler_runs;
  if (first_value != second_value) ++torn_reads;
  ChainInterrupt(previous_handler);
}

TEST_F(Machine, HandlerRunsAsOneUnitBetweenServiceCalls) {
  Boot();
  previous_handler = GetVect(8);
  handler_runs = torn_reads = 0;
  SetVect(8, CheckingHandler);
  SetDivisor(1193);
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (uint32_t i = 1; handler_runs < 100 && std::chrono::steady_clock::now() < give_up; ++i) {
    first_value = i;
    for (int spin = 0; spin < 200; ++spin) spin_sink = spin;
    second_value = i;
    (void)inportb(0x331);  // an interruptible point
  }
  // And while the main thread is idle the handler runs without it.
  uint32_t before = handler_runs;
  delay(30);
  EXPECT_GT(handler_runs, before);
  SetVect(8, previous_handler);
  EXPECT_GE(handler_runs, 100u);
  EXPECT_EQ(torn_reads, 0u);
}

TEST_F(Machine, BootsAgainAfterShutdown) {
  for (int i = 0; i < 3; ++i) {
    Boot();
    SetDivisor(2386);
    EXPECT_EQ(MPU_Init(0x330), 1);
    machine::Shutdown();
  }
  Boot();
  EXPECT_EQ(machine::TimerDivisor(), 65536u);
  EXPECT_NE(GetVect(8), nullptr);
}

// ---- MPU-401 -------------------------------------------------------------

TEST_F(Machine, MpuAnswersResetAndUartCommands) {
  Boot();
  EXPECT_EQ(inportb(0x331), 0x80);  // nothing waiting, ready
  EXPECT_EQ(inportb(0x330), 0xFF);  // nothing ever read
  outportb(0x331, 0xFF);            // reset
  EXPECT_EQ(inportb(0x331) & 0xC0, 0x00);
  EXPECT_EQ(inportb(0x330), 0xFE);
  EXPECT_EQ(inportb(0x331), 0x80);
  EXPECT_EQ(inportb(0x330), 0xFE);  // the last byte again
  outportb(0x331, 0xAC);  // other commands outside UART mode: acknowledged
  outportb(0x331, 0xAC);
  EXPECT_EQ(inportb(0x331), 0x00);
  outportb(0x331, 0xFF);  // a reset drops what waits and answers anew
  EXPECT_EQ(inportb(0x330), 0xFE);
  EXPECT_EQ(inportb(0x331), 0x80);
  outportb(0x331, 0x3F);  // UART mode
  EXPECT_EQ(inportb(0x330), 0xFE);
  outportb(0x331, 0x3F);  // in UART mode only a reset is a command
  outportb(0x331, 0xAC);
  EXPECT_EQ(inportb(0x331), 0x80);
}

TEST_F(Machine, MpuPassesUartBytesToTheOutputInOrder) {
  TempFile out("mpu.raw");
  Boot({.midi_out = "raw:" + out.path});
  outportb(0x330, 0x90);  // before UART mode: not sent
  ASSERT_EQ(MPU_Init(0x330), 1);
  const std::vector<uint8_t> bytes = {0xC1, 0x05, 0x91, 0x3C, 0x40, 0x3E, 0x40, 0xF8, 0xB1, 0x7B, 0x00};
  for (uint8_t b : bytes) MPU_Write(b);
  outportb(0x331, 0xFF);  // out of UART mode: data is dropped again
  outportb(0x330, 0x80);
  machine::Shutdown();
  EXPECT_EQ(out.Read(), bytes);
}

TEST_F(Machine, MpuSitsAtTheConfiguredPort) {
  Boot({.mpu_port = 0x300});
  EXPECT_EQ(inportb(0x331), 0xFF);  // nothing at the default port
  EXPECT_EQ(MPU_Init(0x330), 0);
  EXPECT_EQ(MPU_Init(0x300), 1);
}

}  // namespace
