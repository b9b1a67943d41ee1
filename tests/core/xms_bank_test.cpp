// The XMS interface against the machine's XMS driver, and the pattern bank
// built on it: slot layout, transfers and clearing.
#include <gtest/gtest.h>

#include <algorithm>

#include "machine_fixture.h"

namespace {

using coretest::Machine;
using Bytes = std::vector<uint8_t>;

// Checks the XMS calls and the pattern bank by comparing raw bytes. Typically a test paints part
// of the bank with a marker value through WriteBank, runs the call under test, then reads the
// region back with ReadBank and compares it with a buffer built here, so that both the bytes moved
// and the bytes left alone are checked. The bank holds 100 slots of 6000 bytes and a tail of
// 14400. The handle, edit pattern and last error are globals shared with the code under test, so
// the order of calls within a test matters.
constexpr uint32_t kBankBytes = 614400;

Bytes Filled(size_t n, uint8_t v) { return Bytes(n, v); }

// Values step by 7 modulo 256 (3, 10, 17, ...), so neighbouring bytes differ and a copy shifted by
// a byte or two does not compare equal.
Bytes Counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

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

using Xms = Machine;

TEST_F(Xms, BlockQueriesAndFree) {
  XMS_GetVersion();
  EXPECT_NE(xms_info.version_hi | xms_info.version_lo, 0);
  EXPECT_EQ(XMS_GetInfo(&xms_handle), 1);
  EXPECT_EQ(xms_info.block_size, kBankKB);
  XMS_GetFreeMem();
  EXPECT_GT(xms_info.free_mem, 0);
  EXPECT_LE(xms_info.free_block, xms_info.free_mem);
  EXPECT_EQ(XMS_Reallocate(&xms_handle, 700), 1);
  EXPECT_EQ(XMS_GetInfo(&xms_handle), 1);
  EXPECT_EQ(xms_info.block_size, 700);
  EXPECT_EQ(XMS_Reallocate(&xms_handle, kBankKB), 1);

  uint16_t h = 0;
  EXPECT_EQ(XMS_Allocate(&h, 60000), 0);  // more than the machine has
  uint16_t second = 0;
  ASSERT_EQ(XMS_Allocate(&second, 16), 1);
  EXPECT_NE(second, xms_handle);
  // XMS_Free takes the handle's address; the copy shows that the variable is left as it was, and
  // the second free then fails on that same stale number.
  uint16_t kept = second;
  EXPECT_EQ(XMS_Free(&second), 1);
  EXPECT_EQ(second, kept);
  EXPECT_EQ(XMS_Free(&second), 0);
  // 1234 is a marker: a failed query must leave block_size as it found it.
  xms_info.block_size = 1234;
  EXPECT_EQ(XMS_GetInfo(&second), 0);
  EXPECT_EQ(xms_info.block_size, 1234);
}

TEST_F(Xms, MovesCopyExactlyTheRoundedLength) {
  struct Case {
    uint32_t offset, size, copied;
  };
  for (Case c : {Case{100, 5, 6}, Case{66000, 5376, 5376}, Case{594000, 6000, 6000},
                 Case{608400, 6000, 6000}, Case{1, 1, 2}}) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " size " << c.size);
    // Bytes around the destination show what else the move touched.
    const uint32_t from = c.offset >= 2 ? c.offset - 2 : 0;
    const uint32_t before = c.offset - from;
    // For offset 100 and size 5, from is 98, before is 2 and span is 13 rounded down to 12, which
    // leaves 4 marker bytes behind the 6 copied. At offset 608400 the copy ends with the block, so
    // span is cut to 6002 and no marker follows.
    const uint32_t span = std::min((before + c.copied + 5) & ~1u, kBankBytes - from);
    WriteBank(from, Filled(span, 0xEE));
    // The extra byte gives an odd length a real source for the byte added by rounding: size 5
    // moves 6.
    Bytes src = Counting(c.size + 1);
    ASSERT_EQ(XMS_Move(0, FarPointer(src.data(), static_cast<uint32_t>(src.size())), xms_handle,
                       c.offset, c.size),
              1);
    EXPECT_EQ(params.length, c.copied);
    Bytes back = ReadBank(from, span);
    EXPECT_EQ(Slice(back, 0, before), Filled(before, 0xEE));
    EXPECT_EQ(Slice(back, before, c.copied), Slice(src, 0, c.copied));
    EXPECT_EQ(Slice(back, before + c.copied, span - before - c.copied),
              Filled(span - before - c.copied, 0xEE));
  }
  // Inside the block, between regions that do not overlap.
  Bytes pattern_bytes = Counting(6000);
  WriteBank(594000, pattern_bytes);
  EXPECT_EQ(XMS_Move(xms_handle, 594000, xms_handle, 6000, 6000), 1);
  EXPECT_EQ(ReadBank(6000, 6000), pattern_bytes);
}

TEST_F(Xms, FailedMovesKeepTheDriversErrorCode) {
  Bytes buf = Filled(6000, 0x11);
  const uint32_t far = FarPointer(buf.data(), 6000);
  WriteBank(608000, Filled(6400, 0x22));
  struct Case {
    const char* what;
    uint16_t soh;
    uint32_t soo;
    uint16_t deh;
    uint32_t deo;
    uint32_t size;
    int16_t code;
  };
  // With handle 0 the offset is a far pointer instead of a position in a block. 610000 + 6000 is
  // 616000 and 614399 + 2 is 614401, both beyond 614400; the last case asks for 6002 bytes of a
  // 6000-byte buffer.
  const Case cases[] = {
      {"running past the end of the block", xms_handle, 610000, 0, far, 6000, 0xA7},
      {"last byte plus one", 0, far, xms_handle, 614399, 2, 0xA7},
      {"source offset past the end", xms_handle, 620000, 0, far, 2, 0xA4},
      {"destination offset past the end", 0, far, xms_handle, 620000, 2, 0xA6},
      {"unknown source handle", 0x7777, 0, 0, far, 16, 0xA3},
      {"unknown destination handle", 0, far, 0x7777, 0, 16, 0xA5},
      {"running past the end of the buffer", xms_handle, 0, 0, far, 6002, 0xA6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A success does not reset the code, and the first two cases both expect 0xA7, so without this
    // line the second could pass on the first one's result.
    xms_last_error = 0;
    EXPECT_EQ(XMS_Move(c.soh, c.soo, c.deh, c.deo, c.size), 0);
    EXPECT_EQ(xms_last_error, c.code);
    EXPECT_EQ(XMS_LastError(), c.code);
  }
  EXPECT_EQ(buf, Filled(6000, 0x11));
  EXPECT_EQ(ReadBank(608000, 6400), Filled(6400, 0x22));

  // A success in between does not clear the code; the next failure replaces it.
  EXPECT_EQ(XMS_Move(0x7777, 0, 0, far, 16), 0);
  EXPECT_EQ(XMS_Move(xms_handle, 0, 0, far, 16), 1);
  EXPECT_EQ(xms_last_error, 0xA3);
  EXPECT_EQ(XMS_Move(0, far, 0x7777, 0, 16), 0);
  EXPECT_EQ(xms_last_error, 0xA5);
}

TEST(XmsAbsent, InitFailsWithoutADriver) {
  machine::Boot({.xms_kb = 0, .midi_out = "none", .terminal = false});
  // A marker value, to show that a failed init leaves the driver pointer alone.
  xms_driver = 0x12345678;
  EXPECT_EQ(XMS_Init(), 0);
  EXPECT_EQ(xms_driver, 0x12345678u);
  machine::Shutdown();
}

using Bank = Machine;

// Slot 11 is the first whose offset, 66000, does not fit in 16 bits; a product cut to 16 bits
// would give 464.
TEST_F(Bank, SlotOffsetsAreFull32BitProducts) {
  struct Case {
    int16_t a, b;
    int32_t product;
  };
  for (Case c : {Case{99, 6000, 594000}, Case{11, 6000, 66000}, Case{100, 6000, 600000},
                 Case{-1, 6000, -6000}, Case{32767, 32767, 1073676289}}) {
    EXPECT_EQ(Multiply(c.a, c.b), c.product);
  }
}

// A track takes 448 bytes, 64 cells of 5 plus 128 of effects, so cell 10 of track 3 starts at 448
// * 3 + 5 * 10 = 1394. Within a cell the fifth argument is stored before the fourth: 255, 1
// becomes 01 FF.
TEST_F(Bank, SetRecordWritesTheCellInFieldOrder) {
  ClearPattern();
  SetRecord(3, 10, 60, 255, 1, 0, 0);
  SetRecord(11, 63, 128, 7, 8, 0x44, 200);
  Bytes image = Image(pattern);
  EXPECT_EQ(Slice(image, 1394, 5), (Bytes{0x3C, 0x01, 0xFF, 0x00, 0x00}));
  EXPECT_EQ(Slice(image, 448 * 11 + 5 * 63, 5), (Bytes{0x80, 0x08, 0x07, 0x44, 200}));
  // Nothing else changed.
  Bytes expected = EmptyImage();
  // Both cells were checked above, so they are taken from the image itself and the comparison
  // covers just the remaining bytes.
  std::copy_n(image.begin() + 1394, 5, expected.begin() + 1394);
  std::copy_n(image.begin() + 448 * 11 + 315, 5, expected.begin() + 448 * 11 + 315);
  EXPECT_EQ(image, expected);
}

TEST_F(Bank, ClearXmsEmptiesEverySlotAndTheEditBuffer) {
  // 100 steps of 6144 cover the 614400 bytes exactly.
  for (uint32_t off = 0; off < kBankBytes; off += 6144) WriteBank(off, Filled(6144, 0x5A));
  std::memset(&pattern, 0x33, sizeof pattern);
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
  // This last entry of the last track fills bytes 5374 and 5375, so a transfer that stops short of
  // 5376 would show.
  pattern.track[11].effect[63] = {0x56, 0x21};
  const Bytes stored = Image(pattern);
  StorePattern(11);
  EXPECT_EQ(xms_offset, 66000u);
  EXPECT_EQ(ReadBank(66000, 5376), stored);
  EXPECT_EQ(Slice(ReadBank(60000, 6000), 0, 5376), EmptyImage());
  EXPECT_EQ(Slice(ReadBank(72000, 6000), 0, 5376), EmptyImage());

  StorePattern(99);
  // With the edit buffer emptied first, a match after the load can only come from the bank.
  ClearPattern();
  LoadPattern(99);
  EXPECT_EQ(xms_offset, 594000u);
  EXPECT_EQ(Image(pattern), stored);
  LoadPattern(12);
  EXPECT_EQ(xms_offset, 72000u);
  EXPECT_EQ(Image(pattern), EmptyImage());
}

}  // namespace
