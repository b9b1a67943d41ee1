// In-process fixture for the song file tests: a booted machine with a
// recording double on the MPU-401 ports, a 600 KB pattern bank, the song and
// editor state at their start values, and a fresh temporary folder as the
// current folder. The display status port is replaced by a double that
// takes a picture of the screen each time the editor starts a full redraw
// (the redraw waits for the retrace once, after its frame and before its
// grid), so the dialogs and message boxes can be checked as they stood just
// before they were drawn over.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/support/program_state.h"
#include "midi/mpu401.h"
#include "model/bank.h"
#include "model/song.h"
#include "platform/bus.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "player/player.h"
#include "tracker/qvxtrack.h"
#include "xms/xms.h"
#include "tests/support/files.h"

namespace filestest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using qvxtest::ReadFile;
using qvxtest::WriteFile;

inline Bytes& MidiOut() {
  static Bytes bytes;
  return bytes;
}

// Screen pictures: characters and attributes of all 2000 cells.
using Screen = std::array<uint8_t, 4000>;
inline std::vector<Screen>& Redraws() {
  static std::vector<Screen> shots;
  return shots;
}

inline std::string TextAt(const Screen& s, int x, int y, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += static_cast<char>(s[(y * 80 + x + i) * 2]);
  return out;
}
inline uint8_t AttrAt(const Screen& s, int x, int y) { return s[(y * 80 + x) * 2 + 1]; }

// Names in the current folder.
inline std::set<std::string> Listing() {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(".")) names.insert(e.path().filename().string());
  return names;
}

// Keys as the console delivers them; an ext() entry is an extended key.
inline std::vector<uint8_t> Keys(const std::string& typed) {
  return std::vector<uint8_t>(typed.begin(), typed.end());
}

inline void ResetState() {
  qvxtest::ResetProgramState();
  rescue_name[0] = 0;
}

// The bytes of bank slot n.
inline Bytes Slot(int16_t n) {
  PATTERN p{};
  XMS_Move(xms_handle, static_cast<uint32_t>(Multiply(n, kSlotSize)), 0, FarPointer(&p, sizeof p),
           sizeof p);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&p);
  return Bytes(b, b + sizeof p);
}
inline Bytes EditBuffer() {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&pattern);
  return Bytes(b, b + sizeof pattern);
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_dir_ = fs::current_path();
    char tmpl[] = "/tmp/qvxfilesXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::current_path(dir_);

    machine::Options o;
    o.midi_out = "none";
    o.terminal = false;
    machine::Boot(o);
    MidiOut().clear();
    Redraws().clear();
    machine::MapPort(0x330, {}, [](uint16_t, uint8_t v) { MidiOut().push_back(v); });
    machine::MapPort(0x331, [](uint16_t) { return uint8_t{0x80}; }, {});
    iDataPort = 0x330;
    iStatusPort = 0x331;
    // Retrace status: alternates so that every wait ends at once; the first
    // read of a wait takes the picture.
    machine::MapPort(0x3DA, [](uint16_t) {
      static unsigned reads = 0;
      if (reads++ % 2 == 0) {
        Screen s;
        std::memcpy(s.data(), VideoMemory(), s.size());
        Redraws().push_back(s);
        return uint8_t{0x00};
      }
      return uint8_t{0x08};
    }, {});

    ASSERT_EQ(XMS_Init(), 1);
    ASSERT_EQ(XMS_Allocate(&xms_handle, kBankKB), 1);
    ResetState();
    ClearXMS();
    MarkSongSaved();
  }

  void TearDown() override {
    XMS_Free(&xms_handle);
    machine::Shutdown();
    fs::current_path(old_dir_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs a dialog with `keys` queued; returns the screen as it stood when
  // the dialog's closing redraw began.
  template <typename F>
  Screen Dialog(const std::vector<uint8_t>& keys, F dialog) {
    machine::QueueKeys(keys);
    size_t before = Redraws().size();
    dialog();
    EXPECT_GT(Redraws().size(), before) << "the dialog did not redraw the screen";
    return Redraws().empty() ? Screen{} : Redraws().back();
  }
  Screen Save(const std::string& typed) { return Dialog(Keys(typed), SaveSong); }
  Screen Load(const std::string& typed) { return Dialog(Keys(typed), LoadSong); }

  fs::path dir_;
  fs::path old_dir_;
};

// A song of three patterns with something in every part a file keeps.
inline void MakeSong() {
  num_patterns = 2;
  speed = 7;
  const uint8_t ins[9] = {128, 1, 2, 3, 4, 5, 6, 7, 127};
  std::memcpy(instruments, ins, 9);
  for (int i = 0; i < 9; i++) velocities[i] = static_cast<uint8_t>(10 + i);
  for (int16_t p = 0; p <= 2; p++) {
    ClearPattern();
    SetRecord(0, 0, static_cast<uint8_t>(60 + p), 255, 1, 0, 0);
    SetRecord(11, 63, 128, 255, 255, 0, 0);
    SetRecord(5, static_cast<uint8_t>(10 + p), 36, 0x70, 0, kEffectDelay, 3);
    SetRecord(7, 7, 200, 0x90, 12, 0x55, 0xAB);  // values only a foreign file holds
    pattern.track[1].effect[p] = {0x56, static_cast<uint8_t>(0x20 + p)};
    StorePattern(p);
  }
  act_pattern = 1;
  LoadPattern(1);
  act_row = 12;
  act_track = 3;
  // An edit not yet stored into the bank.
  SetRecord(2, 30, 72, 0x44, 8, 0, 0);
}

}  // namespace filestest
