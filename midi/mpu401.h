// MPU-401 port driver: reset, UART mode and raw MIDI bytes. The messages
// built from the bytes are in midi/messages.h.
#pragma once

#include <cstdint>

extern uint16_t iDataPort;    // base port (data), set by MPU_Init
extern uint16_t iStatusPort;  // base + 1 (status and command)

// 0 when a byte waits at the data port, non-zero (0x80) when none does.
uint8_t MPU_IsInput();
// 0 when the interface accepts a byte, non-zero (0x40) while it is busy.
uint8_t MPU_IsOutput();
// Waits until a byte is waiting and reads it; waits for ever when none comes.
uint8_t MPU_Read();
// Waits until the interface accepts a byte and writes it to the data port.
void MPU_Write(uint8_t byte);
// Points the driver at base `port`, resets the interface twice and switches
// it to UART mode. 1 on success; 0 when it does not become ready or does not
// acknowledge a reset within a bounded number of polls.
int16_t MPU_Init(uint16_t port);
// 1 when an interface at base `port` acknowledges a reset, 0 otherwise. The
// interface is left out of UART mode; the ports MPU_Write uses stay as they
// were.
int16_t MPU_Detect(uint16_t port);
