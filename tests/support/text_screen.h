// A booted virtual PC without a terminal, the text colours at their start
// values and a fresh temporary folder as the current folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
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

namespace consoletest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using qvxtest::ReadFile;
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

  static uint8_t Char(int x, int y) { return VideoMemory()[y * 160 + x * 2]; }
  static uint8_t Attr(int x, int y) { return VideoMemory()[y * 160 + x * 2 + 1]; }
  static std::string Text(int x, int y, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(Char(x + i, y));
    return s;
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
