// The events of a Standard MIDI File as the outputs write it (format 0, one
// track, channel messages with their status byte, F0/F7 and meta events),
// for the tests that compare recordings.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace qvxtest {

// Each event's absolute time in file ticks and its bytes (a meta event as FF
// type data, a system exclusive as F0/F7 and its data). Empty when the bytes
// are not such a file.
inline std::vector<std::pair<uint64_t, std::vector<uint8_t>>> SmfEvents(const std::vector<uint8_t>& f) {
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> events;
  if (f.size() < 22 || f[0] != 'M' || f[14] != 'M') return events;
  size_t i = 22;
  uint64_t t = 0;
  auto vlq = [&](uint64_t* v) {
    *v = 0;
    while (i < f.size()) {
      const uint8_t b = f[i++];
      *v = *v << 7 | (b & 0x7F);
      if ((b & 0x80) == 0) return true;
    }
    return false;
  };
  while (i < f.size()) {
    uint64_t delta = 0;
    if (!vlq(&delta) || i >= f.size()) break;
    t += delta;
    const size_t start = i;
    const uint8_t status = f[i];
    uint64_t length = 0;
    if (status == 0xFF) {
      i += 2;
      if (!vlq(&length)) break;
    } else if (status == 0xF0 || status == 0xF7) {
      ++i;
      if (!vlq(&length)) break;
    } else {
      length = ((status & 0xE0) == 0xC0) ? 1 : 2;
      ++i;
    }
    i += length;
    if (i > f.size()) break;
    events.push_back({t, std::vector<uint8_t>(f.begin() + static_cast<long>(start), f.begin() + static_cast<long>(i))});
  }
  return events;
}

}  // namespace qvxtest
