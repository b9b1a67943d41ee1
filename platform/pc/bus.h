// Machine side of the virtual PC: how devices attach to the port bus, the
// software-interrupt services and driver entry points, and how they reach
// the program's memory through far pointers. Tests use the same calls to
// put recording or scripted doubles on any port.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "platform/pc.h"

namespace machine {

using PortRead = std::function<uint8_t(uint16_t port)>;
using PortWrite = std::function<void(uint16_t port, uint8_t value)>;

// Attaches a device (or a test double) to `port`, replacing what was there.
// Either function may be empty: reads then give 0xFF, writes are ignored.
void MapPort(uint16_t port, PortRead read, PortWrite write);
void UnmapPort(uint16_t port);
void UnmapAllPorts();

// The service answering software interrupt `num` (Int86); empty removes it.
using Service = std::function<void(REGS& r)>;
void SetService(uint8_t num, Service service);
// A driver entry point reachable with CallFar; returns its far address.
uint32_t AddFarEntry(Service entry);

// The memory a far pointer from FarPointer() stands for: `length` bytes
// from `far` when they all lie in one region the program handed out, else
// an empty span.
std::span<uint8_t> ResolveFar(uint32_t far, uint32_t length);

// The bus as at power-on (the boot): no port mapped, no vector, service or
// driver entry set, no far pointer handed out, the text page cleared.
void BusReset();

}  // namespace machine
