// The MPU-401 driver against scripted interfaces on the port bus: the reset
// and UART handshake, its bounded waits, and the byte-level reads and writes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <deque>
#include <functional>
#include <string>

#include "midi/mpu401.h"
#include "platform/pc/bus.h"
#include "platform/machine.h"
#include "tests/support/files.h"
#include "tests/support/machine.h"

namespace {

constexpr uint16_t kBase = 0x330;

// A scripted interface: bytes waiting at the data port, a busy rule for the
// status port, and a reply rule for commands.
struct Interface {
  std::deque<uint8_t> input;
  std::vector<uint8_t> commands;
  std::vector<uint8_t> written;
  int status_reads = 0;
  int data_reads = 0;
  int status_reads_at_last_command = 0;
  std::function<bool(const Interface&)> busy = [](const Interface&) { return false; };
  std::function<void(Interface&, uint8_t)> reply = [](Interface& i, uint8_t) { i.input.push_back(0xFE); };

  void Attach() {
    machine::MapPort(
        kBase,
        [this](uint16_t) {
          ++data_reads;
          if (input.empty()) return uint8_t{0xFF};
          uint8_t b = input.front();
          input.pop_front();
          return b;
        },
        [this](uint16_t, uint8_t v) { written.push_back(v); });
    machine::MapPort(
        kBase + 1,
        [this](uint16_t) {
          ++status_reads;
          uint8_t s = 0x3F;
          if (input.empty()) s |= 0x80;
          if (busy(*this)) s |= 0x40;
          return s;
        },
        [this](uint16_t, uint8_t v) {
          commands.push_back(v);
          status_reads_at_last_command = status_reads;
          reply(*this, v);
        });
  }
  int PollsSinceLastCommand() const { return status_reads - status_reads_at_last_command; }
};

class Mpu : public ::testing::Test {
 protected:
  Interface mpu;
  void SetUp() override { mpu.Attach(); }
  void TearDown() override { machine::UnmapAllPorts(); }
};

TEST_F(Mpu, ResetsTwiceThenEntersUartMode) {
  EXPECT_EQ(MPU_Init(kBase), 1);
  EXPECT_EQ(iDataPort, kBase);
  EXPECT_EQ(iStatusPort, kBase + 1);
  EXPECT_EQ(mpu.commands, (std::vector<uint8_t>{0xFF, 0xFF, 0x3F}));
  EXPECT_TRUE(mpu.written.empty());
  EXPECT_EQ(mpu.input, (std::deque<uint8_t>{0xFE}));  // the UART acknowledge stays unread
}

TEST(MpuAbsent, GivesUpAfter10000BusyPollsWithoutWriting) {
  int status_reads = 0;
  int writes = 0;
  machine::MapPort(
      kBase, [](uint16_t) { return uint8_t{0xFF}; }, [&](uint16_t, uint8_t) { ++writes; });
  machine::MapPort(
      kBase + 1, [&](uint16_t) { ++status_reads; return uint8_t{0xFF}; },
      [&](uint16_t, uint8_t) { ++writes; });
  EXPECT_EQ(MPU_Init(kBase), 0);
  EXPECT_EQ(status_reads, 10000);
  EXPECT_EQ(writes, 0);
  // The ports are set to the one tried.
  EXPECT_EQ(iDataPort, kBase);
  EXPECT_EQ(iStatusPort, kBase + 1);
  machine::UnmapAllPorts();
}

TEST_F(Mpu, StrayBytesBeforeTheAcknowledgeAreDropped) {
  struct Case {
    int strays;
    int16_t result;
  };
  for (Case c : {Case{3, 1}, Case{9999, 1}, Case{10000, 0}}) {
    SCOPED_TRACE(c.strays);
    mpu = Interface{};
    mpu.Attach();
    mpu.reply = [&c](Interface& i, uint8_t cmd) {
      if (cmd == 0xFF && i.commands.size() == 1) i.input.insert(i.input.end(), c.strays, 0x90);
      i.input.push_back(0xFE);
    };
    EXPECT_EQ(MPU_Init(kBase), c.result);
    if (c.result == 1) {
      EXPECT_EQ(mpu.commands, (std::vector<uint8_t>{0xFF, 0xFF, 0x3F}));
    } else {
      EXPECT_EQ(mpu.commands, (std::vector<uint8_t>{0xFF}));
      EXPECT_EQ(mpu.data_reads, 10000);
    }
  }
}

TEST_F(Mpu, ReadyWaitsAllow9999BusyPolls) {
  struct Case {
    int busy_polls;
    int16_t result;
  };
  for (Case c : {Case{0, 1}, Case{9999, 1}, Case{10000, 0}}) {
    SCOPED_TRACE(c.busy_polls);
    mpu = Interface{};
    mpu.Attach();
    // Busy for the first polls after each command (and before the first).
    mpu.busy = [&c](const Interface& i) { return i.PollsSinceLastCommand() <= c.busy_polls; };
    EXPECT_EQ(MPU_Init(kBase), c.result);
    EXPECT_EQ(mpu.commands.size(), c.result == 1 ? 3u : 0u);
  }
}

TEST_F(Mpu, NotReadyAfterTheFirstResetStopsBeforeTheSecond) {
  mpu.busy = [](const Interface& i) { return !i.commands.empty(); };
  EXPECT_EQ(MPU_Init(kBase), 0);
  EXPECT_EQ(mpu.commands, (std::vector<uint8_t>{0xFF}));
  EXPECT_TRUE(mpu.input.empty());  // the acknowledge was read
  EXPECT_EQ(mpu.PollsSinceLastCommand(), 1 + 10000);  // one poll finding the byte, then the wait
}

TEST_F(Mpu, AnInterfaceThatNeverAnswersCannotHangTheHandshake) {
  mpu.reply = [](Interface&, uint8_t) {};
  EXPECT_EQ(MPU_Init(kBase), 0);
  EXPECT_EQ(mpu.commands, (std::vector<uint8_t>{0xFF}));
  EXPECT_EQ(mpu.PollsSinceLastCommand(), 10000);
  EXPECT_EQ(mpu.data_reads, 0);
}

TEST_F(Mpu, StatusTestsReturnTheMaskedBit) {
  uint8_t status = 0;
  machine::MapPort(kBase + 1, [&](uint16_t) { return status; }, {});
  iStatusPort = kBase + 1;
  struct Case {
    uint8_t status, input, output;
  };
  for (Case c : {Case{0x00, 0x00, 0x00}, Case{0xFF, 0x80, 0x40}, Case{0xBF, 0x80, 0x00},
                 Case{0x7F, 0x00, 0x40}}) {
    status = c.status;
    EXPECT_EQ(MPU_IsInput(), c.input);
    EXPECT_EQ(MPU_IsOutput(), c.output);
  }
}

TEST_F(Mpu, WriteAndReadWaitForTheInterface) {
  iDataPort = kBase;
  iStatusPort = kBase + 1;
  mpu.busy = [](const Interface& i) { return i.status_reads <= 5; };
  MPU_Write(0x90);
  EXPECT_EQ(mpu.written, (std::vector<uint8_t>{0x90}));
  EXPECT_EQ(mpu.status_reads, 6);

  mpu.status_reads = 0;
  mpu.busy = [](const Interface&) { return false; };
  // A byte arrives after a few empty polls.
  machine::MapPort(
      kBase + 1,
      [&](uint16_t) {
        if (++mpu.status_reads == 4) mpu.input.push_back(0x42);
        return static_cast<uint8_t>(mpu.input.empty() ? 0x80 : 0x00);
      },
      {});
  EXPECT_EQ(MPU_Read(), 0x42);
  EXPECT_EQ(mpu.status_reads, 4);
}

// The machine's own MPU-401: the handshake succeeds at its port, fails where
// nothing answers, and every byte written afterwards reaches the MIDI output.
TEST(MpuDevice, HandshakeThenBytesReachTheOutput) {
  char path[] = "/tmp/qvx_mpu_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  qvxtest::Boot({.midi_out = std::string("raw:") + path, .terminal = false});
  EXPECT_EQ(MPU_Init(0x320), 0);
  ASSERT_EQ(MPU_Init(kBase), 1);
  EXPECT_EQ(MPU_IsInput(), 0);  // the UART acknowledge is left waiting
  const std::vector<uint8_t> sent = {0xC1, 0x45, 0x91, 0x3C, 0x40, 0x91, 0x3C, 0x00,
                                     0xB9, 0x7B, 0x00};
  for (uint8_t b : sent) MPU_Write(b);
  machine::Shutdown();

  const std::vector<uint8_t> got = qvxtest::ReadFile(path);
  unlink(path);
  EXPECT_EQ(got, sent);
}

}  // namespace
