// Test doubles on the MPU-401 ports: a data port that records what is
// written and a status port that always reads "ready, nothing waiting".
#pragma once

#include <cstdint>
#include <vector>

#include "midi/mpu401.h"
#include "platform/bus.h"

namespace coretest {

constexpr uint16_t kMpuBase = 0x330;

// Attaches a recorder to the data port; `out` receives every byte written.
inline void RecordMidi(std::vector<uint8_t>* out) {
  machine::MapPort(kMpuBase, {}, [out](uint16_t, uint8_t v) { out->push_back(v); });
  machine::MapPort(kMpuBase + 1, [](uint16_t) { return uint8_t{0xBF}; }, {});
  iDataPort = kMpuBase;
  iStatusPort = kMpuBase + 1;
}

inline void UnmapMidi() {
  machine::UnmapPort(kMpuBase);
  machine::UnmapPort(kMpuBase + 1);
}

using Bytes = std::vector<uint8_t>;

}  // namespace coretest
