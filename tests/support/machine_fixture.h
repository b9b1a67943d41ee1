// A booted virtual PC without a terminal or MIDI output, with the pattern
// bank allocated through the machine's XMS driver.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "model/bank.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "xms/xms.h"
#include "tests/support/machine.h"

namespace coretest {

class Machine : public ::testing::Test {
 protected:
  void SetUp() override {
    qvxtest::Boot({.midi_out = "none", .terminal = false});
    ASSERT_EQ(XMS_Init(), 1);
    ASSERT_EQ(XMS_Allocate(&xms_handle, kBankKB), 1);
  }
  void TearDown() override {
    XMS_Free(&xms_handle);
    machine::Shutdown();
  }

  // Reads `n` bytes of the bank from `offset`.
  static std::vector<uint8_t> ReadBank(uint32_t offset, uint32_t n) {
    std::vector<uint8_t> b(n);
    EXPECT_EQ(XMS_Move(xms_handle, offset, 0, FarPointer(b.data(), n), n), 1);
    return b;
  }
  // Writes `bytes` into the bank at `offset` (an even count).
  static void WriteBank(uint32_t offset, const std::vector<uint8_t>& bytes) {
    auto n = static_cast<uint32_t>(bytes.size());
    EXPECT_EQ(XMS_Move(0, FarPointer(bytes.data(), n), xms_handle, offset, n), 1);
  }
  static std::vector<uint8_t> Image(const PATTERN& p) {
    std::vector<uint8_t> b(sizeof p);
    std::memcpy(b.data(), &p, sizeof p);
    return b;
  }
};

}  // namespace coretest
