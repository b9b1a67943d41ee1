// MPU-401 port driver: reset, UART mode and raw MIDI bytes.
#pragma once

#include <cstdint>

extern uint16_t iDataPort;
extern uint16_t iStatusPort;

uint8_t MPU_IsInput();
uint8_t MPU_IsOutput();
uint8_t MPU_Read();
void MPU_Write(uint8_t byte);
int16_t MPU_Init(uint16_t port);
// 1 when an interface at base `port` acknowledges a reset, 0 otherwise. The
// interface is left out of UART mode; the ports MPU_Write uses stay as they
// were.
int16_t MPU_Detect(uint16_t port);
