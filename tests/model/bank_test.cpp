// The pattern bank on the machine's XMS driver: slot layout, transfers and
// clearing.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/machine_fixture.h"

namespace {

using coretest::Machine;
using Bytes = std::vector<uint8_t>;

// Exercises the pattern bank: the slot offset product, writing a cell, clearing, and storing and
// loading. The edit buffer is compared as raw bytes with images built here, and slots are read
// directly with ReadBank, so an error in storing cannot be hidden by a matching one in loading.
// The calls share pattern, num_patterns and xms_offset, so the order of steps in a test matters.
constexpr uint32_t kBankBytes = 614400;

Bytes Filled(size_t n, uint8_t v) { return Bytes(n, v); }

Bytes Slice(const Bytes& b, size_t from, size_t n) {
  return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}

// 12 tracks of 64 empty cells and 64 empty effects-lane entries.
Bytes EmptyImage() {
  Bytes b;
  for (int t = 0; t < 12; ++t) {
    for (int r = 0; r < 64; ++r) b.insert(b.end(), {0x00, 0xFF, 0xFF, 0x00, 0x00});
    b.insert(b.end(), 128, 0x00);
  }
  return b;
}

using Bank = Machine;

TEST_F(Bank, SlotOffsetsAreFull32BitProducts) {
  struct Case {
    int16_t a, b;
    int32_t product;
  };
  // 32767 * 32767 is the largest product of two positive 16-bit values and still fits a signed
  // 32-bit result; -1 checks that the sign is kept.
  for (Case c : {Case{99, 6000, 594000}, Case{11, 6000, 66000}, Case{100, 6000, 600000},
                 Case{-1, 6000, -6000}, Case{32767, 32767, 1073676289}}) {
    EXPECT_EQ(Multiply(c.a, c.b), c.product);
  }
}

TEST_F(Bank, SetRecordWritesTheCellInFieldOrder) {
  ClearPattern();
  SetRecord(3, 10, 60, 255, 1, 0, 0);
  // The last cell of the last track, at 4928 + 315 = 5243, checks the far end of the cell
  // indexing.
  SetRecord(11, 63, 128, 7, 8, 0x44, 200);
  Bytes image = Image(pattern);
  EXPECT_EQ(Slice(image, 1394, 5), (Bytes{0x3C, 0x01, 0xFF, 0x00, 0x00}));
  EXPECT_EQ(Slice(image, 448 * 11 + 5 * 63, 5), (Bytes{0x80, 0x08, 0x07, 0x44, 200}));
  // Nothing else changed.
  Bytes expected = EmptyImage();
  std::copy_n(image.begin() + 1394, 5, expected.begin() + 1394);
  std::copy_n(image.begin() + 448 * 11 + 315, 5, expected.begin() + 448 * 11 + 315);
  EXPECT_EQ(image, expected);
}

TEST_F(Bank, ClearXmsEmptiesEverySlotAndTheEditBuffer) {
  for (uint32_t off = 0; off < kBankBytes; off += 6144) WriteBank(off, Filled(6144, 0x5A));
  std::memset(&pattern, 0x33, sizeof pattern);
  // The pattern count is separate from the bank's contents and must survive the clearing.
  num_patterns = 7;
  ClearXMS();
  const Bytes empty = EmptyImage();
  EXPECT_EQ(Image(pattern), empty);
  EXPECT_EQ(num_patterns, 7);
  for (int n = 0; n < 100; ++n) {
    SCOPED_TRACE(n);
    Bytes slot = ReadBank(static_cast<uint32_t>(6000 * n), 6000);
    EXPECT_EQ(Slice(slot, 0, 5376), empty);
    EXPECT_EQ(Slice(slot, 5376, 624), Filled(624, 0x5A));  // only pattern images are moved
  }
  EXPECT_EQ(ReadBank(600000, 14400), Filled(14400, 0x5A));
}

TEST_F(Bank, StoreAndLoadMoveOnePatternImage) {
  ClearXMS();
  ClearPattern();
  SetRecord(0, 0, 11, 1, 2, 3, 4);
  pattern.track[11].effect[63] = {0x56, 0x21};
  const Bytes stored = Image(pattern);
  StorePattern(11);
  EXPECT_EQ(xms_offset, 66000u);
  EXPECT_EQ(ReadBank(66000, 5376), stored);
  // Slots 10 and 12 lie on either side of slot 11 and must still hold the cleared image.
  EXPECT_EQ(Slice(ReadBank(60000, 6000), 0, 5376), EmptyImage());
  EXPECT_EQ(Slice(ReadBank(72000, 6000), 0, 5376), EmptyImage());

  StorePattern(99);
  ClearPattern();
  LoadPattern(99);
  EXPECT_EQ(xms_offset, 594000u);
  EXPECT_EQ(Image(pattern), stored);
  LoadPattern(12);
  EXPECT_EQ(xms_offset, 72000u);
  EXPECT_EQ(Image(pattern), EmptyImage());
}

}  // namespace
