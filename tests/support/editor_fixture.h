// The in-process editor fixture: a booted machine without a terminal, the
// MPU-401 double on its ports, the song and editor state at their start
// values, and helpers for keys, cells, the screen and the pattern bank.
// qvxtest::EditorTest is the fixture; the names below it are the forms the
// editor's test files use (editing operations, the command loop and screen,
// the song file dialogs).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "console/keyb.h"
#include "console/textutil.h"
#include "midi/mpu401.h"
#include "model/bank.h"
#include "model/song.h"
#include "platform/pc/bus.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "player/player.h"
#include "tests/support/files.h"
#include "tests/support/mpu_double.h"
#include "tests/support/program_state.h"
#include "tests/support/text_screen.h"
#include "songfile/songfile.h"
#include "tracker/qvxtrack.h"
#include "xms/xms.h"
#include "tests/support/machine.h"

namespace qvxtest {

using Bytes = std::vector<uint8_t>;

// Extended key: 0 then the code, as getch() delivers it.
inline Bytes Ext(uint8_t code) { return {0, code}; }
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class EditorTest : public ::testing::Test {
 protected:
  MpuDouble mpu;

  void SetUp() override { BootMachine(16384); }
  void TearDown() override { machine::Shutdown(); }

  void BootMachine(unsigned xms_kb) {
    machine::Options o;
    o.midi_out = "none";
    o.terminal = false;
    o.xms_kb = xms_kb;
    qvxtest::Boot(o);
    mpu.Attach();
    ResetProgramState();
  }

  // The bank, as start-up leaves it.
  static void OpenBank() {
    ASSERT_EQ(XMS_Init(), 1);
    ASSERT_EQ(XMS_Allocate(&xms_handle, kBankKB), 1);
    ClearXMS();
  }
  static void CloseBank() { XMS_Free(&xms_handle); }

  // Runs command-loop passes until no key is left (at most 10000, so that a
  // loop that stops taking keys ends the test).
  static void Press(const Bytes& keys) {
    machine::QueueKeys(keys);
    for (int i = 0; i < 10000 && kbhit(); i++) EditPattern();
  }

  // Bank slots, read and written without touching the edit buffer.
  static PATTERN ReadSlot(int16_t n) {
    static PATTERN p;
    XMS_Move(xms_handle, static_cast<uint32_t>(Multiply(n, kSlotSize)), 0, FarPointer(&p, sizeof p), sizeof p);
    return p;
  }
  static void WriteSlot(int16_t n, const PATTERN& src) {
    static PATTERN p;
    p = src;
    XMS_Move(0, FarPointer(&p, sizeof p), xms_handle, static_cast<uint32_t>(Multiply(n, kSlotSize)), sizeof p);
  }

  static void FillScreen() { qvxtest::FillScreen(); }
  static std::vector<int> Changed() { return qvxtest::Changed(); }
  static std::string Text(int x, int y, int n) { return qvxtest::Text(x, y, n); }
  static uint8_t Attr(int x, int y) { return qvxtest::Attr(x, y); }
};

}  // namespace qvxtest

// ---- Editing operations on the edit buffer ----------------------------------

using Cell = std::array<uint8_t, 5>;
using Bytes = std::vector<uint8_t>;

inline constexpr Cell kEmpty = {0x00, 0xFF, 0xFF, 0x00, 0x00};
inline constexpr Cell kNoteOffCell = {0x80, 0xFF, 0xFF, 0x00, 0x00};

// Every MIDI byte of the running test.
inline Bytes& MidiOut() {
  static Bytes bytes;
  return bytes;
}

// An empty edit buffer, the MIDI bytes in MidiOut().
class EditorFixture : public qvxtest::EditorTest {
 protected:
  void SetUp() override {
    MidiOut().clear();
    EditorTest::SetUp();
    mpu.sink = &MidiOut();
    ClearPattern();
  }

  static Cell Get(int t, int r) {
    const RECORD& c = pattern.track[t].row[r];
    return {c.note, c.channel, c.velocity, c.effect, c.effect_value};
  }
  static void Put(int t, int r, Cell c) { pattern.track[t].row[r] = {c[0], c[1], c[2], c[3], c[4]}; }
  static const uint8_t* Image() { return reinterpret_cast<const uint8_t*>(&pattern); }
};

// ---- The command loop, the screen, start-up ---------------------------------

namespace tracktest {

using Bytes = std::vector<uint8_t>;
using qvxtest::Cat;
using qvxtest::Char;
using qvxtest::Ext;
using qvxtest::MpuDouble;

constexpr uint8_t kFrame = 0xB0;

class Editor : public qvxtest::EditorTest {
 protected:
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

// ---- The song file dialogs ------------------------------------------------------

// In a fresh temporary folder as the current folder, with a 600 KB pattern
// bank. The display status port is replaced by a double that takes a
// picture of the screen each time the editor starts a full redraw (the
// redraw waits for the retrace once, after its frame and before its grid),
// so the dialogs and message boxes can be checked as they stood just before
// they were drawn over.
namespace filestest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using qvxtest::ReadFile;
using qvxtest::WriteFile;

inline Bytes& MidiOut() { return ::MidiOut(); }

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
  song_name[0] = 0;
  song_writing = 0;  // a test may end in the middle of a save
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

class FilesTest : public qvxtest::EditorTest {
 protected:
  void SetUp() override {
    old_dir_ = fs::current_path();
    char tmpl[] = "/tmp/qvxfilesXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::current_path(dir_);

    MidiOut().clear();
    Redraws().clear();
    EditorTest::SetUp();
    mpu.sink = &MidiOut();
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

    OpenBank();
    ResetState();
    MarkSongSaved();
  }

  void TearDown() override {
    CloseBank();
    EditorTest::TearDown();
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
  Screen Load(const std::string& typed) { return Dialog(Keys(typed), static_cast<void (*)()>(LoadSong)); }
  // A load over a song with unsaved changes: OK in the question first.
  Screen LoadOver(const std::string& typed) {
    return Dialog(Keys(std::string("\0\x4B\r", 3) + typed), static_cast<void (*)()>(LoadSong));  // Left (OK), Enter
  }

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
