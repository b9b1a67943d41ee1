// The XMS driver at its register interface: int 2Fh, then calls of the entry
// point.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "platform/machine.h"
#include "platform/pc.h"
#include "tests/support/machine.h"

namespace {

// Outcome of a move: ax is 1 on success and 0 on failure, and bl then holds the error code from
// the low byte of BX.
struct Result {
  uint16_t ax, bl;
};

// Each test starts on a machine booted with 16384 KB of XMS and with the driver's entry point
// already looked up. Call is the one way into the driver; Allocate and Move only load registers
// for it.
class Xms : public ::testing::Test {
 protected:
  uint32_t entry = 0;

  void SetUp() override { BootWith(16384); }
  void TearDown() override { machine::Shutdown(); }

  void BootWith(unsigned kb) {
    qvxtest::Boot({.xms_kb = kb, .midi_out = "none", .terminal = false});
    REGS r{};
    r.ax = 0x4300;
    Int86(0x2F, &r);
    // Without 80h in AL there is no driver to ask for an address, so entry stays 0.
    if (RegLow(r.ax) != 0x80) return;
    r = {};
    r.ax = 0x4310;
    Int86(0x2F, &r);
    // ES:BX packed as a far pointer, segment in the upper 16 bits, as CallFar takes it.
    entry = static_cast<uint32_t>(r.es) << 16 | r.bx;
  }
  // Overwrites whatever AX the caller set; the other registers go in as given, and the result is a
  // copy.
  REGS Call(uint8_t function, REGS r = {}) {
    r.ax = RegMake(function, 0);
    CallFar(entry, &r);
    return r;
  }
  uint16_t Allocate(uint16_t kb) {
    REGS r{};
    r.dx = kb;
    r = Call(0x09, r);
    EXPECT_EQ(r.ax, 1);
    return r.dx;
  }
  // Function 0Bh with a move structure built byte by byte.
  Result Move(uint32_t length, uint16_t sh, uint32_t so, uint16_t dh, uint32_t dof) {
    // Length at 0, source handle at 4, source offset at 6, destination handle at 10, destination
    // offset at 12. An ordinary struct would pad the source offset to 8. With handle 0 the offset
    // is a far pointer into program memory.
    uint8_t mp[16];
    std::memcpy(mp, &length, 4);
    std::memcpy(mp + 4, &sh, 2);
    std::memcpy(mp + 6, &so, 4);
    std::memcpy(mp + 10, &dh, 2);
    std::memcpy(mp + 12, &dof, 4);
    uint32_t far = FarPointer(mp, sizeof mp);
    REGS r{};
    r.ds = static_cast<uint16_t>(far >> 16);
    r.si = static_cast<uint16_t>(far & 0xFFFF);
    r = Call(0x0B, r);
    return {r.ax, RegLow(r.bx)};
  }
};

TEST_F(Xms, InstallationCheckVersionAndFreeMemory) {
  ASSERT_NE(entry, 0u);
  REGS r = Call(0x00);
  EXPECT_EQ(RegHigh(r.ax), 3);  // version 3.0
  EXPECT_EQ(RegLow(r.ax), 0);
  EXPECT_EQ(r.dx, 1);  // a high memory area
  r = Call(0x08);
  EXPECT_EQ(r.ax, 16384);
  EXPECT_EQ(r.dx, 16384);
  Allocate(600);
  r = Call(0x08);
  EXPECT_EQ(r.ax, 16384 - 600);
  EXPECT_EQ(r.dx, 16384 - 600);
  r = Call(0x03);  // global enable A20: not offered
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(RegLow(r.bx), 0x80);
}

TEST_F(Xms, NoDriverWithNoExtendedMemory) {
  // SetUp has already booted a machine with memory, so that one has to go first; TearDown ends the
  // second.
  machine::Shutdown();
  qvxtest::Boot({.xms_kb = 0, .midi_out = "none", .terminal = false});
  REGS r{};
  r.ax = 0x4300;
  Int86(0x2F, &r);
  // An unchanged AX means that nothing answered the check.
  EXPECT_EQ(r.ax, 0x4300);
}

TEST_F(Xms, AllocationFreeInfoAndResize) {
  REGS r{};
  r.dx = 16385;
  r = Call(0x09, r);
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(RegLow(r.bx), 0xA0);  // more than there is

  uint16_t h = Allocate(600);
  r = {};
  r.dx = h;
  r = Call(0x0E, r);
  EXPECT_EQ(r.ax, 1);
  EXPECT_EQ(RegHigh(r.bx), 0);   // not locked
  EXPECT_EQ(RegLow(r.bx), 63);   // handles left
  EXPECT_EQ(r.dx, 600);

  r = {};
  r.dx = h;
  // BX is the new total size, not the increase: the block's 600 KB and the 15784 KB free make
  // 16384, one short.
  r.bx = 16385;  // growing by more than is free
  r = Call(0x0F, r);
  EXPECT_EQ(RegLow(r.bx), 0xA0);
  r = {};
  r.dx = h;
  r.bx = 700;
  EXPECT_EQ(Call(0x0F, r).ax, 1);
  r = {};
  r.dx = h;
  EXPECT_EQ(Call(0x0E, r).dx, 700);
  // Bytes 716798 and 716799 lie inside 700 KB but far beyond the former end at 614400.
  EXPECT_EQ(Move(2, h, 700 * 1024 - 2, h, 0).ax, 1);  // the new end is there

  r = {};
  r.dx = h;
  EXPECT_EQ(Call(0x0A, r).ax, 1);
  for (uint8_t f : {uint8_t{0x0A}, uint8_t{0x0E}, uint8_t{0x0F}}) {
    r = {};
    r.dx = h;  // freed already
    r = Call(f, r);
    EXPECT_EQ(r.ax, 0);
    EXPECT_EQ(RegLow(r.bx), 0xA2);
  }
}

TEST_F(Xms, SixtyFourHandles) {
  // Uses up the handles but only 64 KB of memory, so the next request fails with A1h, not A0h.
  for (int i = 0; i < 64; ++i) Allocate(1);
  REGS r{};
  r.dx = 1;
  r = Call(0x09, r);
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(RegLow(r.bx), 0xA1);
  r = {};
  r.dx = 5;
  Call(0x0A, r);
  EXPECT_EQ(Allocate(1), 5);  // a freed handle is given out again
}

TEST_F(Xms, MovesBetweenProgramMemoryAndABlock) {
  uint16_t h = Allocate(600);
  std::vector<uint8_t> src(6000), back(6010, 0xEE);
  std::iota(src.begin(), src.end(), 0);
  // Into the last slot of a 600 KB bank and back.
  ASSERT_EQ(Move(6000, 0, FarPointer(src.data(), 6000), h, 594000).ax, 1);
  ASSERT_EQ(Move(6000, h, 594000, 0, FarPointer(back.data(), 6000)).ax, 1);
  EXPECT_TRUE(std::equal(src.begin(), src.end(), back.begin()));
  for (size_t i = 6000; i < back.size(); ++i) EXPECT_EQ(back[i], 0xEE);  // nothing beyond

  // Overlapping moves inside the block, both ways, as through a buffer.
  for (auto [from, to] : {std::pair{594000u, 593900u}, std::pair{593900u, 594000u}}) {
    // The ranges share 5900 bytes, so a plain forward or backward copy would spoil one of the two
    // directions. The second round starts where the first left the data.
    ASSERT_EQ(Move(6000, h, from, h, to).ax, 1);
    // Cleared so that bytes from an earlier read cannot satisfy the comparison.
    std::fill(back.begin(), back.end(), 0);
    ASSERT_EQ(Move(6000, h, to, 0, FarPointer(back.data(), 6000)).ax, 1);
    EXPECT_TRUE(std::equal(src.begin(), src.end(), back.begin())) << from << " to " << to;
  }
}

TEST_F(Xms, MovesThatDoNotFitFailWithTheirCode) {
  const uint32_t end = 600 * 1024;
  uint16_t h = Allocate(600);
  std::vector<uint8_t> buf(6000);
  uint32_t far = FarPointer(buf.data(), 6000);
  struct Case {
    const char* what;
    uint32_t length;
    uint16_t sh;
    uint32_t so;
    uint16_t dh;
    uint32_t dof;
    uint8_t error;
  };
  // An offset beyond the end gives A4h or A6h, a valid offset with too long a run A7h: end - 5999
  // plus 6000 is end + 1. In the last case offset plus length wraps to 0 in 32 bits, so a simple
  // sum would look in range.
  const Case cases[] = {
      {"odd length", 5, 0, far, h, 0, 0xA7},
      {"unknown source handle", 2, 9, 0, h, 0, 0xA3},
      {"unknown destination handle", 2, h, 0, 9, 0, 0xA5},
      {"source offset past the end", 2, h, end + 2, 0, far, 0xA4},
      {"destination offset past the end", 2, 0, far, h, end + 2, 0xA6},
      {"source runs past the end", 6000, h, end - 5999, 0, far, 0xA7},
      {"destination runs past the end", 6000, 0, far, h, end - 4, 0xA7},
      {"source buffer too small", 6002, 0, far, h, 0, 0xA4},
      {"destination buffer too small", 6002, h, 0, 0, far, 0xA6},
      {"far pointer to nothing", 2, 0, 0x00010000, h, 0, 0xA4},
      {"largest length", 0xFFFFFFFE, h, 0, 0, far, 0xA7},
      {"largest offset", 2, h, 0xFFFFFFFE, 0, far, 0xA4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = Move(c.length, c.sh, c.so, c.dh, c.dof);
    EXPECT_EQ(r.ax, 0);
    EXPECT_EQ(r.bl, c.error);
  }
  // Exactly up to the end is inside.
  EXPECT_EQ(Move(6000, h, end - 6000, 0, far).ax, 1);
  // An offset equal to the end is accepted when no bytes are moved.
  EXPECT_EQ(Move(0, h, end, 0, far).ax, 1);
  // A move structure the program never handed out.
  REGS r{};
  r.ds = 0x0001;
  r = Call(0x0B, r);
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(RegLow(r.bx), 0x80);
}

}  // namespace
