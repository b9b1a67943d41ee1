// MPU-401 port driver: resets the interface twice, switches it into UART
// mode and from then on writes raw MIDI bytes to its data port.
//
// Status port bits: 0x80 clear = a byte waits at the data port; 0x40 clear =
// the interface accepts a command or data byte. Commands: 0xFF reset (the
// interface answers 0xFE at the data port), 0x3F UART mode.
#include "midi/mpu401.h"

#include "platform/pc.h"

uint16_t iDataPort = 0;
uint16_t iStatusPort = 0;

namespace {

constexpr uint8_t kInputEmpty = 0x80;
constexpr uint8_t kOutputBusy = 0x40;
constexpr uint8_t kCmdReset = 0xFF;
constexpr uint8_t kCmdUart = 0x3F;
constexpr uint8_t kAck = 0xFE;
// Every wait of the handshake gives up after this many busy polls or
// unexpected bytes.
constexpr int kWaitLimit = 10000;

// Polls until the interface accepts a byte; 0 after kWaitLimit busy polls.
int WaitReady() {
  int busy = 0;
  while (MPU_IsOutput() != 0) {
    if (++busy >= kWaitLimit) return 0;
  }
  return 1;
}

// Reads bytes until the acknowledge arrives; 0 after kWaitLimit other bytes,
// or when no byte at all arrives within kWaitLimit polls.
int WaitAck() {
  int other = 0;
  for (;;) {
    int empty = 0;
    while (MPU_IsInput() != 0) {
      if (++empty >= kWaitLimit) return 0;
    }
    if (inportb(iDataPort) == kAck) return 1;
    if (++other >= kWaitLimit) return 0;
  }
}

}  // namespace

uint8_t MPU_IsInput() { return static_cast<uint8_t>(inportb(iStatusPort) & kInputEmpty); }

uint8_t MPU_IsOutput() { return static_cast<uint8_t>(inportb(iStatusPort) & kOutputBusy); }

uint8_t MPU_Read() {
  while (MPU_IsInput() != 0) {
  }
  return inportb(iDataPort);
}

void MPU_Write(uint8_t byte) {
  while (MPU_IsOutput() != 0) {
  }
  outportb(iDataPort, byte);
}

int16_t MPU_Detect(uint16_t port) {
  const uint16_t data = iDataPort;
  const uint16_t status = iStatusPort;
  iDataPort = port;
  iStatusPort = static_cast<uint16_t>(port + 1);
  // A port that no device answers reads 0xFF.
  int16_t found = 0;
  if (inportb(iStatusPort) != 0xFF && WaitReady()) {
    outportb(iStatusPort, kCmdReset);
    found = static_cast<int16_t>(WaitAck());
  }
  iDataPort = data;
  iStatusPort = status;
  return found;
}

int16_t MPU_Init(uint16_t port) {
  iDataPort = port;
  iStatusPort = static_cast<uint16_t>(port + 1);
  for (int reset = 0; reset < 2; ++reset) {
    if (!WaitReady()) return 0;
    outportb(iStatusPort, kCmdReset);
    if (!WaitAck()) return 0;
  }
  if (!WaitReady()) return 0;
  outportb(iStatusPort, kCmdUart);
  return 1;
}
