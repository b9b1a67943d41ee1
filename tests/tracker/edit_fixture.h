// In-process editor fixture: a booted machine with a recording double on the
// MPU-401 ports, the editor state at its start values and an empty edit
// buffer, and helpers to read cells of the edit buffer and of the screen.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/program_state.h"
#include "console/textutil.h"
#include "midi/mpu401.h"
#include "model/bank.h"
#include "model/song.h"
#include "platform/bus.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "tracker/qvxtrack.h"

using Cell = std::array<uint8_t, 5>;
using Bytes = std::vector<uint8_t>;

inline constexpr Cell kEmpty = {0x00, 0xFF, 0xFF, 0x00, 0x00};
inline constexpr Cell kNoteOffCell = {0x80, 0xFF, 0xFF, 0x00, 0x00};

inline Bytes& MidiOut() {
  static Bytes bytes;
  return bytes;
}

inline void ResetEditorState() { qvxtest::ResetProgramState(); }

class EditorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    machine::Options o;
    o.midi_out = "none";
    o.terminal = false;
    machine::Boot(o);
    MidiOut().clear();
    machine::MapPort(0x330, nullptr, [](uint16_t, uint8_t v) { MidiOut().push_back(v); });
    machine::MapPort(0x331, [](uint16_t) { return uint8_t{0x80}; }, nullptr);
    iDataPort = 0x330;
    iStatusPort = 0x331;
    ResetEditorState();
    ClearPattern();
  }
  void TearDown() override { machine::Shutdown(); }

  static Cell Get(int t, int r) {
    const RECORD& c = pattern.track[t].row[r];
    return {c.note, c.channel, c.velocity, c.effect, c.effect_value};
  }
  static void Put(int t, int r, Cell c) {
    pattern.track[t].row[r] = {c[0], c[1], c[2], c[3], c[4]};
  }
  static const uint8_t* Image() { return reinterpret_cast<const uint8_t*>(&pattern); }

  // Screen text of `n` cells from (x, y), and one cell's attribute.
  static std::string Text(int x, int y, int n) {
    const uint8_t* v = VideoMemory();
    std::string s;
    for (int i = 0; i < n; i++) s += static_cast<char>(v[y * 160 + (x + i) * 2]);
    return s;
  }
  static uint8_t Attr(int x, int y) { return VideoMemory()[y * 160 + x * 2 + 1]; }

  // Fills the text page with a byte no drawing writes, so that a later
  // Changed() shows exactly the cells that were drawn.
  static void FillScreen() { std::memset(VideoMemory(), 0x01, 4000); }
  // Cells written since FillScreen(), as y * 80 + x.
  static std::vector<int> Changed() {
    std::vector<int> out;
    const uint8_t* v = VideoMemory();
    for (int i = 0; i < 2000; i++) {
      if (v[i * 2] != 0x01 || v[i * 2 + 1] != 0x01) out.push_back(i);
    }
    return out;
  }
};
