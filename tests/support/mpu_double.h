// The MPU-401 double of every test that needs one: an interface at
// 0x330/0x331 whose status port reads "ready, nothing waiting" unless an
// acknowledge is pending, which answers each reset command (0xFF) with 0xFE
// at the data port, and which records every byte written to its data port
// (and its command port). Safe to write from the timer thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "midi/mpu401.h"
#include "platform/pc/bus.h"

namespace qvxtest {

constexpr uint16_t kMpuBase = 0x330;

struct MpuDouble {
  using Bytes = std::vector<uint8_t>;

  std::mutex m;
  Bytes data;      // bytes written to the data port
  Bytes commands;  // bytes written to the command port
  // Receives every data byte as well, when set.
  Bytes* sink = nullptr;
  int acks = 0;
  // false: nothing answers at the ports (no interface installed).
  bool present = true;
  // Called (outside the lock) after each data byte, with all bytes so far.
  std::function<void(const Bytes&)> on_data;

  // Maps the double onto the ports and points the driver at them.
  void Attach() {
    machine::MapPort(
        kMpuBase,
        [this](uint16_t) {
          std::lock_guard<std::mutex> l(m);
          if (acks > 0) {
            acks--;
            return uint8_t{0xFE};
          }
          return uint8_t{0x00};
        },
        [this](uint16_t, uint8_t v) {
          Bytes copy;
          {
            std::lock_guard<std::mutex> l(m);
            data.push_back(v);
            if (sink != nullptr) sink->push_back(v);
            if (on_data) copy = data;
          }
          if (on_data) on_data(copy);
        });
    machine::MapPort(
        kMpuBase + 1,
        [this](uint16_t) {
          std::lock_guard<std::mutex> l(m);
          if (!present) return uint8_t{0xFF};
          return static_cast<uint8_t>(acks > 0 ? 0x00 : 0x80);
        },
        [this](uint16_t, uint8_t v) {
          std::lock_guard<std::mutex> l(m);
          if (!present) return;
          commands.push_back(v);
          if (v == 0xFF) acks++;
        });
    iDataPort = kMpuBase;
    iStatusPort = kMpuBase + 1;
  }
  static void Detach() {
    machine::UnmapPort(kMpuBase);
    machine::UnmapPort(kMpuBase + 1);
  }
  Bytes Data() {
    std::lock_guard<std::mutex> l(m);
    return data;
  }
  void Clear() {
    std::lock_guard<std::mutex> l(m);
    data.clear();
    commands.clear();
  }
};

}  // namespace qvxtest

namespace coretest {

using Bytes = std::vector<uint8_t>;
using qvxtest::kMpuBase;

// Attaches the double with `out` receiving every data byte.
inline void RecordMidi(Bytes* out) {
  static qvxtest::MpuDouble mpu;
  mpu.Clear();
  mpu.acks = 0;
  mpu.sink = out;
  mpu.Attach();
}

inline void UnmapMidi() { qvxtest::MpuDouble::Detach(); }

}  // namespace coretest
