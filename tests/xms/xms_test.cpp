// The XMS interface against the machine's XMS driver.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/machine_fixture.h"
#include "tests/support/machine.h"

namespace {

using coretest::Machine;
using Bytes = std::vector<uint8_t>;

// 600 * 1024 bytes; the cases below place moves right up to this end and just past it.
constexpr uint32_t kBankBytes = 614400;

Bytes Filled(size_t n, uint8_t v) { return Bytes(n, v); }

// Values run 3, 10, 17 and so on, and repeat only after 256 bytes, so a copy shifted by a byte or
// two fails the comparison.
Bytes Counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

// The range must lie within b; n may be 0, which gives an empty result.
Bytes Slice(const Bytes& b, size_t from, size_t n) {
  return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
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
  // Back to the full size after the shrink to 700 KB.
  EXPECT_EQ(XMS_Reallocate(&xms_handle, kBankKB), 1);

  uint16_t h = 0;
  EXPECT_EQ(XMS_Allocate(&h, 60000), 0);  // more than the machine has
  uint16_t second = 0;
  ASSERT_EQ(XMS_Allocate(&second, 16), 1);
  EXPECT_NE(second, xms_handle);
  // Freeing leaves the caller's variable as it was, so the second free passes a stale handle and
  // is refused.
  uint16_t kept = second;
  EXPECT_EQ(XMS_Free(&second), 1);
  EXPECT_EQ(second, kept);
  EXPECT_EQ(XMS_Free(&second), 0);
  // A marker value: the failed query must leave the previous block size in place.
  xms_info.block_size = 1234;
  EXPECT_EQ(XMS_GetInfo(&second), 0);
  EXPECT_EQ(xms_info.block_size, 1234);
}

// Lengths are rounded up to an even number, so 5 bytes asked for means 6 copied.
TEST_F(Xms, MovesCopyExactlyTheRoundedLength) {
  struct Case {
    uint32_t offset, size, copied;
  };
  // 66000 lies beyond the first 64 KB, and 608400 + 6000 ends exactly at the end of the block.
  for (Case c : {Case{100, 5, 6}, Case{66000, 5376, 5376}, Case{594000, 6000, 6000},
                 Case{608400, 6000, 6000}, Case{1, 1, 2}}) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " size " << c.size);
    // Bytes around the destination show what else the move touched.
    const uint32_t from = c.offset >= 2 ? c.offset - 2 : 0;
    const uint32_t before = c.offset - from;
    // Offset 100, size 5: 2 bytes before, 6 copied and 4 after make 12. At offset 608400 the
    // block's end cuts the span to 6002, leaving nothing after the copy.
    const uint32_t span = std::min((before + c.copied + 5) & ~1u, kBankBytes - from);
    WriteBank(from, Filled(span, 0xEE));
    // One byte more than the size, because an odd size makes the move read one byte past it.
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
  // Handle 0 stands for conventional memory, where the offset is a far pointer. This one covers
  // 6000 bytes, so the 6002-byte case overruns it.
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
  // An offset inside the block with too long a run gives 0xA7; an offset already outside gives
  // 0xA4 for the source or 0xA6 for the destination.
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
    // Cleared so that a code left by the previous case cannot satisfy the check.
    xms_last_error = 0;
    EXPECT_EQ(XMS_Move(c.soh, c.soo, c.deh, c.deo, c.size), 0);
    EXPECT_EQ(xms_last_error, c.code);
    EXPECT_EQ(XMS_LastError(), c.code);
  }
  // Neither side was written, not even the part of an overlong move that would have fitted.
  EXPECT_EQ(buf, Filled(6000, 0x11));
  EXPECT_EQ(ReadBank(608000, 6400), Filled(6400, 0x22));

  // A success in between does not clear the code; the next failure replaces it.
  EXPECT_EQ(XMS_Move(0x7777, 0, 0, far, 16), 0);
  EXPECT_EQ(XMS_Move(xms_handle, 0, 0, far, 16), 1);
  EXPECT_EQ(xms_last_error, 0xA3);
  EXPECT_EQ(XMS_Move(0, far, 0x7777, 0, 16), 0);
  EXPECT_EQ(xms_last_error, 0xA5);
}

// A plain TEST, since this case boots its own machine with no extended memory and must shut it
// down itself.
TEST(XmsAbsent, InitFailsWithoutADriver) {
  qvxtest::Boot({.xms_kb = 0, .midi_out = "none", .terminal = false});
  // A marker showing that a failed init leaves the driver entry untouched.
  xms_driver = 0x12345678;
  EXPECT_EQ(XMS_Init(), 0);
  EXPECT_EQ(xms_driver, 0x12345678u);
  machine::Shutdown();
}

}  // namespace
