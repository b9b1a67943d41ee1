// In-process editor fixture: a booted machine without a terminal, an MPU-401
// double that answers the reset handshake and records every byte, the
// editor's globals at their start values, and helpers for keys, the screen
// and the pattern bank.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/program_state.h"
#include "console/keyb.h"
#include "console/textutil.h"
#include "midi/mpu401.h"
#include "model/bank.h"
#include "model/song.h"
#include "platform/bus.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "player/player.h"
#include "tracker/editor.h"
#include "tracker/qvxtrack.h"
#include "xms/xms.h"

namespace tracktest {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kFrame = 0xB0;

// Extended key: 0 then the code, as getch() delivers it.
inline Bytes Ext(uint8_t code) { return {0, code}; }
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An MPU-401 at 0x330/0x331: status reads "ready" and "nothing waiting"
// unless an acknowledge is pending; a reset command queues 0xFE.
struct MpuDouble {
  std::mutex m;
  Bytes data;      // bytes written to the data port
  Bytes commands;  // bytes written to the command port
  int acks = 0;
  bool present = true;
  // Called (outside the lock) after each data byte, with all bytes so far.
  std::function<void(const Bytes&)> on_data;

  void Attach() {
    machine::MapPort(
        0x330,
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
            if (on_data) copy = data;
          }
          if (on_data) on_data(copy);
        });
    machine::MapPort(
        0x331,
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

inline void ResetGlobals() { qvxtest::ResetProgramState(); }

// Screen helpers.
inline uint8_t Char(int x, int y) { return VideoMemory()[y * 160 + x * 2]; }
inline uint8_t Attr(int x, int y) { return VideoMemory()[y * 160 + x * 2 + 1]; }
inline std::string Text(int x, int y, int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += static_cast<char>(Char(x + i, y));
  return s;
}
// Fills the text page with a byte that no drawing writes.
inline void FillScreen() { std::memset(VideoMemory(), 0x01, 4000); }

class Editor : public ::testing::Test {
 protected:
  MpuDouble mpu;

  void SetUp() override { BootMachine(16384); }
  void TearDown() override { machine::Shutdown(); }

  void BootMachine(unsigned xms_kb) {
    machine::Options o;
    o.midi_out = "none";
    o.terminal = false;
    o.xms_kb = xms_kb;
    machine::Boot(o);
    mpu.Attach();
    iDataPort = 0x330;
    iStatusPort = 0x331;
    ResetGlobals();
  }

  // The bank, as start-up leaves it.
  static void OpenBank() {
    ASSERT_EQ(XMS_Init(), 1);
    ASSERT_EQ(XMS_Allocate(&xms_handle, 600), 1);
    ClearXMS();
  }
  static void CloseBank() { XMS_Free(&xms_handle); }

  // Runs command-loop passes until no key is left.
  static void Press(const Bytes& keys) {
    machine::QueueKeys(keys);
    while (kbhit()) EditPattern();
  }

  // Bank slots, read and written without touching the edit buffer.
  static PATTERN ReadSlot(int16_t n) {
    static PATTERN p;
    XMS_Move(xms_handle, static_cast<uint32_t>(Multiply(n, 6000)), 0, FarPointer(&p, sizeof p), 5376);
    return p;
  }
  static void WriteSlot(int16_t n, const PATTERN& src) {
    static PATTERN p;
    p = src;
    XMS_Move(0, FarPointer(&p, sizeof p), xms_handle, static_cast<uint32_t>(Multiply(n, 6000)), 5376);
  }
  // A pattern whose cell track 0, row 0 holds `note` (a marker), else empty.
  static PATTERN Marked(uint8_t note) {
    PATTERN saved = pattern;
    ClearPattern();
    if (note != 0) pattern.track[0].row[0] = {note, 1, 0xFF, 0, 0};
    PATTERN out = pattern;
    pattern = saved;
    return out;
  }
  static uint8_t Marker(const PATTERN& p) { return p.track[0].row[0].note; }
  static bool IsEmpty(const PATTERN& p) {
    for (const TRACK& t : p.track) {
      for (const RECORD& r : t.row) {
        if (r.note != 0 || r.channel != 0xFF || r.velocity != 0xFF || r.effect != 0 || r.effect_value != 0)
          return false;
      }
      for (const EFFECT& e : t.effect) {
        if (e.type != 0 || e.value != 0) return false;
      }
    }
    return true;
  }
  // A song of the given markers in slots 0.., the first loaded for editing.
  static void MakeSong(std::initializer_list<uint8_t> markers) {
    int16_t n = 0;
    for (uint8_t m : markers) WriteSlot(n++, Marked(m));
    num_patterns = static_cast<int16_t>(n - 1);
    act_pattern = 0;
    LoadPattern(0);
  }
};

}  // namespace tracktest
