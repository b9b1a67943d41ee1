// Roland MPU-401 MIDI interface at base port B (0x330 unless --mpu-port).
//
// Ports:
//   B    (read)   the next byte the interface has for the host; with none
//                 waiting, the last byte read again (0xFF before any).
//   B    (write)  in UART mode, a MIDI byte: it goes to the MIDI output
//                 unchanged and in order. Outside UART mode data is ignored.
//   B+1  (read)   status: bit 0x80 clear while a byte waits at B; bit 0x40
//                 clear while the interface can take a byte, which for this
//                 output is always. Other bits read 0.
//   B+1  (write)  command: 0xFF resets (drops waiting bytes, leaves UART mode
//                 and answers 0xFE); 0x3F enters UART mode and answers 0xFE.
//                 In UART mode every other command is ignored; outside it
//                 every other command is acknowledged with 0xFE.
// The interface has no MIDI input, so the only bytes it ever has for the host
// are acknowledgements; at most 16 wait, further ones are dropped.
#include <cstdint>

#include "platform/pc/bus.h"
#include "platform/pc/devices.h"
#include "platform/midi/midi_out.h"

namespace {

constexpr unsigned kQueueSize = 16;

// Touched with the processor held (port accesses of the program's thread or of
// a handler).
struct Mpu {
  bool uart_mode = false;
  uint8_t queue[kQueueSize] = {};
  unsigned queue_head = 0;
  unsigned queue_count = 0;
  uint8_t last_read = 0xFF;
};
Mpu mpu;

void Answer(uint8_t byte) {
  if (mpu.queue_count == kQueueSize) return;
  mpu.queue[(mpu.queue_head + mpu.queue_count) % kQueueSize] = byte;
  ++mpu.queue_count;
}

uint8_t ReadData() {
  if (mpu.queue_count > 0) {
    mpu.last_read = mpu.queue[mpu.queue_head];
    mpu.queue_head = (mpu.queue_head + 1) % kQueueSize;
    --mpu.queue_count;
  }
  return mpu.last_read;
}

void WriteData(uint8_t byte) {
  if (mpu.uart_mode) machine::midi::Send(byte);
}

uint8_t ReadStatus() { return mpu.queue_count > 0 ? 0x00 : 0x80; }

void WriteCommand(uint8_t command) {
  if (command == 0xFF) {
    mpu.queue_count = 0;
    mpu.uart_mode = false;
    Answer(0xFE);
  } else if (!mpu.uart_mode) {
    if (command == 0x3F) mpu.uart_mode = true;
    Answer(0xFE);
  }
}

}  // namespace

namespace machine {

void MpuAttach(uint16_t base) {
  mpu = Mpu{};
  MapPort(base, [](uint16_t) { return ReadData(); }, [](uint16_t, uint8_t v) { WriteData(v); });
  MapPort(static_cast<uint16_t>(base + 1), [](uint16_t) { return ReadStatus(); },
          [](uint16_t, uint8_t v) { WriteCommand(v); });
}

}  // namespace machine
