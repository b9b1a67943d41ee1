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

extern uint32_t xms_driver;
extern XMS_INFO xms_info;
extern MOVEPARAMS params;
extern int16_t xms_last_error;

int16_t XMS_Init();
void XMS_GetVersion();
int16_t XMS_Allocate(uint16_t* handle, uint16_t size);
int16_t XMS_Free(uint16_t* handle);
int16_t XMS_Move(uint16_t soh, uint32_t soo, uint16_t deh, uint32_t deo, uint32_t size);
void XMS_GetFreeMem();
int16_t XMS_GetInfo(uint16_t* handle);
int16_t XMS_Reallocate(uint16_t* handle, int16_t newsize);
int16_t XMS_LastError();
