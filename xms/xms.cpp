// Interface to the extended-memory (XMS) driver. The driver is found through
// the multiplex interrupt (2Fh, AX=4300h installation check, AX=4310h entry
// point in ES:BX) and called at its entry point with the function number in
// AH. Functions used: 00h version, 08h free memory, 09h allocate, 0Ah free,
// 0Bh move (DS:SI = move structure), 0Eh handle information, 0Fh resize.
// Every function answers AX=1 for success; on failure BL holds the error.
#include "xms/xms.h"

#include "platform/pc.h"

uint32_t xms_driver = 0;
XMS_INFO xms_info = {0, 0, 0, 0, 0, 0, 0};
MOVEPARAMS params = {0, 0, 0, 0, 0};
int16_t xms_last_error = 0;

namespace {

// One call of the driver with function `function`; `r` carries the other
// arguments in and the results out.
void CallDriver(uint8_t function, REGS& r) {
  r.ax = RegMake(function, 0);
  CallFar(xms_driver, &r);
}

}  // namespace

int16_t XMS_Init() {
  REGS r = {};
  r.ax = 0x4300;
  Int86(0x2F, &r);
  if (RegLow(r.ax) != 0x80) return 0;
  r = {};
  r.ax = 0x4310;
  Int86(0x2F, &r);
  xms_driver = (static_cast<uint32_t>(r.es) << 16) | r.bx;
  return 1;
}

void XMS_GetVersion() {
  REGS r = {};
  CallDriver(0x00, r);
  xms_info.version_hi = RegHigh(r.ax);
  xms_info.version_lo = RegLow(r.ax);
  xms_info.hma = RegLow(r.dx);
}

int16_t XMS_Allocate(uint16_t* handle, uint16_t size) {
  REGS r = {};
  r.dx = size;
  CallDriver(0x09, r);
  *handle = r.dx;
  return r.ax == 1 ? 1 : 0;
}

int16_t XMS_Free(uint16_t* handle) {
  REGS r = {};
  r.dx = *handle;
  CallDriver(0x0A, r);
  return r.ax == 1 ? 1 : 0;
}

int16_t XMS_Move(uint16_t soh, uint32_t soo, uint16_t deh, uint32_t deo, uint32_t size) {
  // The driver moves even lengths only: an odd request takes one byte more.
  // The largest length cannot be rounded up; the driver refuses it as odd.
  params.length = (size & 1u) != 0 && size != UINT32_MAX ? size + 1 : size;
  params.sourcehandle = soh;
  params.sourceoffset = soo;
  params.desthandle = deh;
  params.destoffset = deo;
  uint32_t far_params = FarPointer(&params, sizeof params);
  REGS r = {};
  r.ds = static_cast<uint16_t>(far_params >> 16);
  r.si = static_cast<uint16_t>(far_params & 0xFFFF);
  CallDriver(0x0B, r);
  if (r.ax == 1) return 1;
  xms_last_error = RegLow(r.bx);
  return 0;
}

void XMS_GetFreeMem() {
  REGS r = {};
  CallDriver(0x08, r);
  xms_info.free_block = r.ax;
  xms_info.free_mem = r.dx;
}

int16_t XMS_GetInfo(uint16_t* handle) {
  REGS r = {};
  r.dx = *handle;
  CallDriver(0x0E, r);
  if (r.ax != 1) return 0;
  xms_info.block_size = r.dx;
  xms_info.handles_left = RegLow(r.bx);
  return 1;
}

int16_t XMS_Reallocate(uint16_t* handle, int16_t newsize) {
  REGS r = {};
  r.bx = static_cast<uint16_t>(newsize);
  r.dx = *handle;
  CallDriver(0x0F, r);
  return r.ax == 1 ? 1 : 0;
}

int16_t XMS_LastError() { return xms_last_error; }
