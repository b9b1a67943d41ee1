// The cells of the text page, and the fixture of the text screen tests: a
// booted virtual PC without a terminal, the text colours at their start
// values and a fresh temporary folder as the current folder.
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

#include "console/textutil.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "tests/support/files.h"
#include "tests/support/machine.h"

namespace qvxtest {

// One cell's character and attribute, `n` characters from (x, y).
inline uint8_t Char(int x, int y) { return VideoMemory()[y * 160 + x * 2]; }
inline uint8_t Attr(int x, int y) { return VideoMemory()[y * 160 + x * 2 + 1]; }
inline std::string Text(int x, int y, int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += static_cast<char>(Char(x + i, y));
  return s;
}
// Fills the text page with a byte no drawing writes, so that a later
// Changed() shows exactly the cells that were drawn.
inline void FillScreen() { std::memset(VideoMemory(), 0x01, 4000); }
// Cells written since FillScreen(), as y * 80 + x.
inline std::vector<int> Changed() {
  std::vector<int> out;
  const uint8_t* v = VideoMemory();
  for (int i = 0; i < 2000; i++) {
    if (v[i * 2] != 0x01 || v[i * 2 + 1] != 0x01) out.push_back(i);
  }
  return out;
}

}  // namespace qvxtest

namespace consoletest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using qvxtest::Attr;
using qvxtest::Char;
using qvxtest::ReadFile;
using qvxtest::Text;
using qvxtest::WriteFile;

class TextScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    old_dir_ = fs::current_path();
    dir_ = fs::temp_directory_path() /
           ("qvxconsole-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
    qvxtest::Boot({.midi_out = "none", .terminal = false});
    char_col = 15;
    char_bg = 0;
  }
  void TearDown() override {
    machine::Shutdown();
    fs::current_path(old_dir_);
    fs::remove_all(dir_);
  }

  static void FillPage(uint8_t c, uint8_t a) {
    for (int i = 0; i < 4000; i += 2) {
      VideoMemory()[i] = c;
      VideoMemory()[i + 1] = a;
    }
  }
  static Bytes Page() { return Bytes(VideoMemory(), VideoMemory() + 4000); }
 private:
  fs::path old_dir_;
  fs::path dir_;
};

}  // namespace consoletest
