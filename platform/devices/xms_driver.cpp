// XMS driver (eXtended Memory Specification 3.0) with its blocks in ordinary
// host memory.
//
// Multiplex interrupt 2Fh: AX=4300h answers AL=80h (driver present);
// AX=4310h gives the driver's entry point in ES:BX. With --xms=0 there is no
// driver and 2Fh leaves the registers as they are.
//
// Entry point, function in AH; AX=1 on success, AX=0 and the error in BL on
// failure:
//   00h  version: AX=0300h (3.0), BX=revision, DX=1 (a high memory area exists)
//   08h  free memory: AX=largest free block in KB, DX=total free KB
//   09h  allocate DX KB: DX=handle
//   0Ah  free handle DX
//   0Bh  move: DS:SI is a far pointer to the 16-byte move structure (length
//        u32, source handle u16, source offset u32, destination handle u16,
//        destination offset u32); handle 0 means the offset is a far pointer
//        into the program's memory
//   0Eh  handle information for DX: BH=lock count (always 0), BL=free
//        handles, DX=block size in KB
//   0Fh  resize handle DX to BX KB
// Any other function fails with 80h (not implemented).
// Errors: A0h no memory, A1h no free handle, A2h invalid handle, A3h/A5h
// invalid source/destination handle, A4h/A6h source/destination offset past
// the end of its block (or a far pointer to no memory the program handed out),
// A7h odd length or a length that runs past the end of either block. A move
// structure that is not in the program's memory fails with 80h. Overlapping
// moves (inside one block or between buffers of the program) are carried out
// as if through a temporary buffer, in either direction, so A8h never occurs.
//
// 64 handles (1 to 64). The copy itself runs with the processor released, so
// the timer keeps ticking during a long move.
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "platform/pc/bus.h"
#include "platform/pc/cpu.h"
#include "platform/pc/devices.h"
#include "platform/pc.h"

namespace {

constexpr unsigned kHandles = 64;
constexpr uint16_t kRevision = 0x0100;

struct Block {
  bool used = false;
  uint32_t kb = 0;
  std::vector<uint8_t> data;
};

// Touched by the program's thread only (driver calls).
struct Xms {
  Block blocks[kHandles + 1];
  unsigned total_kb = 0;
};
Xms xms;

unsigned UsedKb() {
  unsigned used = 0;
  for (unsigned h = 1; h <= kHandles; ++h)
    if (xms.blocks[h].used) used += xms.blocks[h].kb;
  return used;
}

unsigned FreeKb() { return xms.total_kb - UsedKb(); }

unsigned FreeHandles() {
  unsigned n = 0;
  for (unsigned h = 1; h <= kHandles; ++h)
    if (!xms.blocks[h].used) ++n;
  return n;
}

Block* Find(uint16_t handle) {
  if (handle == 0 || handle > kHandles || !xms.blocks[handle].used) return nullptr;
  return &xms.blocks[handle];
}

void Succeed(REGS& r) { r.ax = 1; }

void Fail(REGS& r, uint8_t error) {
  r.ax = 0;
  r.bx = RegMake(RegHigh(r.bx), error);
}

void Allocate(REGS& r) {
  uint32_t kb = r.dx;
  if (FreeHandles() == 0) return Fail(r, 0xA1);
  if (kb > FreeKb()) return Fail(r, 0xA0);
  for (uint16_t h = 1; h <= kHandles; ++h) {
    if (xms.blocks[h].used) continue;
    xms.blocks[h].used = true;
    xms.blocks[h].kb = kb;
    xms.blocks[h].data.assign(static_cast<size_t>(kb) * 1024, 0);
    r.dx = h;
    return Succeed(r);
  }
}

void Free(REGS& r) {
  Block* b = Find(r.dx);
  if (!b) return Fail(r, 0xA2);
  b->used = false;
  b->kb = 0;
  std::vector<uint8_t>().swap(b->data);
  Succeed(r);
}

void Reallocate(REGS& r) {
  Block* b = Find(r.dx);
  if (!b) return Fail(r, 0xA2);
  uint32_t kb = r.bx;
  if (kb > b->kb && kb - b->kb > FreeKb()) return Fail(r, 0xA0);
  b->kb = kb;
  b->data.resize(static_cast<size_t>(kb) * 1024, 0);
  Succeed(r);
}

void HandleInfo(REGS& r) {
  Block* b = Find(r.dx);
  if (!b) return Fail(r, 0xA2);
  r.bx = RegMake(0, static_cast<uint8_t>(FreeHandles()));
  r.dx = static_cast<uint16_t>(b->kb);
  Succeed(r);
}

uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The bytes one side of a move stands for, or the error code for that side.
uint8_t Side(uint16_t handle, uint32_t offset, uint32_t length, bool source, uint8_t** where) {
  if (handle == 0) {
    std::span<uint8_t> mem = machine::ResolveFar(offset, length);
    if (mem.data() == nullptr) return source ? 0xA4 : 0xA6;
    *where = mem.data();
    return 0;
  }
  Block* b = Find(handle);
  if (!b) return source ? 0xA3 : 0xA5;
  if (offset > b->data.size()) return source ? 0xA4 : 0xA6;
  if (length > b->data.size() - offset) return 0xA7;
  *where = b->data.data() + offset;
  return 0;
}

void Move(REGS& r) {
  uint32_t far = static_cast<uint32_t>(r.ds) << 16 | r.si;
  std::span<uint8_t> mp = machine::ResolveFar(far, 16);
  if (mp.data() == nullptr) return Fail(r, 0x80);
  const uint8_t* p = mp.data();
  uint32_t length = Get32(p);
  uint16_t src_handle = Get16(p + 4);
  uint32_t src_offset = Get32(p + 6);
  uint16_t dst_handle = Get16(p + 10);
  uint32_t dst_offset = Get32(p + 12);
  if (length & 1u) return Fail(r, 0xA7);
  uint8_t* src = nullptr;
  uint8_t* dst = nullptr;
  if (uint8_t e = Side(src_handle, src_offset, length, true, &src)) return Fail(r, e);
  if (uint8_t e = Side(dst_handle, dst_offset, length, false, &dst)) return Fail(r, e);
  if (length > 0) {
    machine::IdleScope idle;
    std::memmove(dst, src, length);
  }
  Succeed(r);
}

void Driver(REGS& r) {
  switch (RegHigh(r.ax)) {
    case 0x00:
      r.ax = 0x0300;
      r.bx = kRevision;
      r.dx = 1;
      break;
    case 0x08: {
      unsigned free_kb = FreeKb();
      r.ax = static_cast<uint16_t>(free_kb);
      r.dx = static_cast<uint16_t>(free_kb);
      r.bx = RegMake(RegHigh(r.bx), 0);
      break;
    }
    case 0x09:
      Allocate(r);
      break;
    case 0x0A:
      Free(r);
      break;
    case 0x0B:
      Move(r);
      break;
    case 0x0E:
      HandleInfo(r);
      break;
    case 0x0F:
      Reallocate(r);
      break;
    default:
      Fail(r, 0x80);
  }
}

}  // namespace

namespace machine {

void XmsAttach(unsigned kb) {
  XmsDetach();
  if (kb == 0) {
    SetService(0x2F, {});
    return;
  }
  xms.total_kb = kb > 0xFFFF ? 0xFFFF : kb;
  uint32_t entry = AddFarEntry(Driver);
  SetService(0x2F, [entry](REGS& r) {
    if (r.ax == 0x4300) {
      r.ax = 0x4380;
    } else if (r.ax == 0x4310) {
      r.es = static_cast<uint16_t>(entry >> 16);
      r.bx = static_cast<uint16_t>(entry & 0xFFFF);
    }
  });
}

void XmsDetach() { xms = Xms{}; }

}  // namespace machine
