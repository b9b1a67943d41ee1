// Interface to the extended-memory (XMS) driver.
#pragma once

#include <cstddef>
#include <cstdint>

struct XMS_INFO {
  uint8_t version_hi;
  uint8_t version_lo;
  uint8_t hma;
  uint16_t free_mem;
  uint16_t free_block;
  uint16_t block_size;
  uint16_t handles_left;
};

#pragma pack(push, 1)
struct MOVEPARAMS {
  uint32_t length;
  uint16_t sourcehandle;
  uint32_t sourceoffset;
  uint16_t desthandle;
  uint32_t destoffset;
};
#pragma pack(pop)
static_assert(sizeof(MOVEPARAMS) == 16);
static_assert(offsetof(MOVEPARAMS, length) == 0 && offsetof(MOVEPARAMS, sourcehandle) == 4 &&
              offsetof(MOVEPARAMS, sourceoffset) == 6 && offsetof(MOVEPARAMS, desthandle) == 10 &&
              offsetof(MOVEPARAMS, destoffset) == 12);

extern uint32_t xms_driver;      // the driver's entry point (segment:offset), 0 until found
extern XMS_INFO xms_info;        // what the query functions found
extern MOVEPARAMS params;        // the move structure of the latest XMS_Move
extern int16_t xms_last_error;   // the driver's error code of the latest failed move

// Finds the driver through the multiplex interrupt. 1 found (xms_driver
// set); 0 no driver, xms_driver unchanged.
int16_t XMS_Init();
// Fills xms_info.version_hi, version_lo and hma from the driver.
void XMS_GetVersion();
// Allocates a block of `size` KB; 1 with its handle in *handle, 0 refused.
int16_t XMS_Allocate(uint16_t* handle, uint16_t size);
// Frees the block of *handle; 1 freed, 0 refused (an unknown handle).
int16_t XMS_Free(uint16_t* handle);
// Moves `size` bytes (an odd size is rounded up to even) from offset soo of
// block soh to offset deo of block deh; handle 0 stands for conventional
// memory, its offset a far pointer (FarPointer). 1 moved; 0 refused, the
// driver's error code in xms_last_error.
int16_t XMS_Move(uint16_t soh, uint32_t soo, uint16_t deh, uint32_t deo, uint32_t size);
// Fills xms_info.free_block (largest free block, KB) and free_mem (all free KB).
void XMS_GetFreeMem();
// Fills xms_info.block_size (KB) and handles_left for the block of *handle;
// 1 on success, 0 refused (an unknown handle).
int16_t XMS_GetInfo(uint16_t* handle);
// Resizes the block of *handle to `newsize` KB; 1 done, 0 refused.
int16_t XMS_Reallocate(uint16_t* handle, int16_t newsize);
// xms_last_error.
int16_t XMS_LastError();
