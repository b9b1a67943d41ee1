// Port bus, interrupt vectors, software-interrupt services, driver entry
// points, far pointers and the colour text page.
//
// Ports: a read or write of one byte at a 16-bit port is dispatched to the
// device mapped there; an unmapped port reads 0xFF and ignores writes. Every
// access is an interruptible point of the main thread (see pc.h).
// Vectors: 256 far pointers to handlers; vector 8 is set by the timer device.
// Far pointers: each distinct region handed to FarPointer() gets a segment of
// its own (offset 0 at its start), so a driver can check that an access stays
// inside the region.
#include "platform/pc/bus.h"

#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/pc/cpu.h"

namespace {

struct PortSlot {
  machine::PortRead read;
  machine::PortWrite write;
};

struct Region {
  const uint8_t* base;
  uint32_t size;
};
constexpr uint16_t kFirstSegment = 0x1000;
constexpr uint16_t kEntrySegment = 0xC800;

// What the devices attached and the program handed out; the regions are
// guarded by their mutex (any thread may resolve a far pointer).
struct Bus {
  std::array<PortSlot, 65536> ports;
  std::array<INTERRUPT_HANDLER, 256> vectors{};
  std::array<machine::Service, 256> services;
  std::vector<machine::Service> far_entries;
  std::mutex region_mutex;
  std::vector<Region> regions;
  alignas(16) uint8_t video[4000] = {};
};

// Never destroyed: a device thread may still use it while the process ends.
Bus& bus = *new Bus;

}  // namespace

uint8_t inportb(uint16_t port) {
  machine::InterruptPoint();
  auto& slot = bus.ports[port];
  return slot.read ? slot.read(port) : 0xFF;
}

void outportb(uint16_t port, uint8_t value) {
  machine::InterruptPoint();
  auto& slot = bus.ports[port];
  if (slot.write) slot.write(port, value);
}

INTERRUPT_HANDLER GetVect(uint8_t num) { return bus.vectors[num]; }

void SetVect(uint8_t num, INTERRUPT_HANDLER handler) { bus.vectors[num] = handler; }

void ChainInterrupt(INTERRUPT_HANDLER handler) {
  if (handler) handler();
}

void Int86(uint8_t num, REGS* r) {
  machine::InterruptPoint();
  if (bus.services[num]) bus.services[num](*r);
}

void CallFar(uint32_t entry, REGS* r) {
  machine::InterruptPoint();
  uint16_t seg = static_cast<uint16_t>(entry >> 16);
  uint16_t off = static_cast<uint16_t>(entry & 0xFFFF);
  if (seg == kEntrySegment && off < bus.far_entries.size() && bus.far_entries[off]) bus.far_entries[off](*r);
}

uint32_t FarPointer(const void* p, uint32_t size) {
  std::lock_guard<std::mutex> lock(bus.region_mutex);
  auto* base = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < bus.regions.size(); ++i) {
    if (bus.regions[i].base == base) {
      if (size > bus.regions[i].size) bus.regions[i].size = size;
      return static_cast<uint32_t>(kFirstSegment + i) << 16;
    }
  }
  bus.regions.push_back({base, size});
  return static_cast<uint32_t>(kFirstSegment + bus.regions.size() - 1) << 16;
}

uint8_t* VideoMemory() { return bus.video; }

namespace machine {

void MapPort(uint16_t port, PortRead read, PortWrite write) {
  bus.ports[port] = {std::move(read), std::move(write)};
}

void UnmapPort(uint16_t port) { bus.ports[port] = {}; }

void UnmapAllPorts() {
  for (auto& slot : bus.ports) slot = {};
}

void SetService(uint8_t num, Service service) { bus.services[num] = std::move(service); }

uint32_t AddFarEntry(Service entry) {
  bus.far_entries.push_back(std::move(entry));
  return (static_cast<uint32_t>(kEntrySegment) << 16) | static_cast<uint32_t>(bus.far_entries.size() - 1);
}

std::span<uint8_t> ResolveFar(uint32_t far, uint32_t length) {
  std::lock_guard<std::mutex> lock(bus.region_mutex);
  uint32_t seg = far >> 16;
  uint32_t off = far & 0xFFFF;
  if (seg < kFirstSegment || seg - kFirstSegment >= bus.regions.size()) return {};
  const Region& r = bus.regions[seg - kFirstSegment];
  if (off > r.size || length > r.size - off) return {};
  return {const_cast<uint8_t*>(r.base) + off, length};
}

void BusReset() {
  for (auto& slot : bus.ports) slot = {};
  bus.vectors.fill(nullptr);
  for (auto& service : bus.services) service = {};
  bus.far_entries.clear();
  {
    std::lock_guard<std::mutex> lock(bus.region_mutex);
    bus.regions.clear();
  }
  std::memset(bus.video, 0, sizeof bus.video);
}

}  // namespace machine
