// Shared pieces of the player tests: a fresh temporary folder as the current
// folder, song file images, MIDI message splitting, and files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/program_state.h"
#include "model/song.h"
#include "tests/support/files.h"

namespace playtest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using qvxtest::Messages;
using qvxtest::ReadFile;
using qvxtest::ReadText;
using qvxtest::WriteFile;

// An empty pattern image: every cell 00 FF FF 00 00, every lane entry 00 00.
inline PATTERN EmptyPattern() {
  PATTERN p;
  for (TRACK& t : p.track) {
    for (RECORD& r : t.row) r = {0, 255, 255, 0, 0};
    for (EFFECT& e : t.effect) e = {0, 0};
  }
  return p;
}

// A song file image as the editor writes it.
struct SongImage {
  int16_t last = 0;
  int16_t speed = 50;
  uint8_t instruments[9] = {128, 69, 48, 95, 78, 41, 3, 110, 122};
  uint8_t velocities[9] = {64, 64, 64, 64, 64, 64, 64, 64, 64};
  std::vector<PATTERN> patterns = {EmptyPattern()};

  Bytes Image() const {
    Bytes b(55, 0);
    std::memcpy(b.data(), "QVXTRACKER SONG", 15);
    auto word = [&](size_t at, int16_t v) {
      b[at] = static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF);
      b[at + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
    };
    word(15, last);
    word(17, speed);
    std::memcpy(&b[19], instruments, 9);
    std::memcpy(&b[28], velocities, 9);
    std::memcpy(&b[37], velocities, 9);
    word(50, 1);
    b[54] = static_cast<uint8_t>(last & 0xFF);
    for (const PATTERN& p : patterns) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(&p);
      b.insert(b.end(), bytes, bytes + sizeof p);
    }
    return b;
  }
};

// A fresh temporary folder as the current folder for the test's life.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    old_dir_ = fs::current_path();
    dir_ = fs::temp_directory_path() /
           ("qvxplay-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_dir_);
    fs::remove_all(dir_);
  }
  const fs::path& Dir() const { return dir_; }

 private:
  fs::path old_dir_;
  fs::path dir_;
};

}  // namespace playtest
