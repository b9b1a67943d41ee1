// The editor in a terminal, driven through tmux as a person would: notes,
// a delay and a block copy typed in, checked on the screen and in the MIDI
// bytes the editor wrote. The editor runs on the fast clock, so its playback
// takes no time and its bytes do not depend on how busy the machine is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/machine.h"
#include "tests/support/tmux.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Position of `what` in `in` at or after `from`, or -1.
long Find(const Bytes& in, const Bytes& what, size_t from = 0) {
  if (in.size() < what.size()) return -1;
  for (size_t i = from; i + what.size() <= in.size(); i++) {
    if (std::equal(what.begin(), what.end(), in.begin() + static_cast<long>(i))) return static_cast<long>(i);
  }
  return -1;
}

class Compose : public ::testing::Test, protected qvxtest::Tmux {
 protected:
  fs::path dir;

  void SetUp() override {
    if (!qvxtest::HaveTmux()) GTEST_SKIP() << "tmux not installed";
    dir = fs::temp_directory_path() / ("qvxcompose" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    qvxtest::WriteFile(dir / "qvxtrack.cfg", {0x30, 0x03});
    std::string cmd = "cd '" + dir.string() + "' && exec '" + QVXTRACK_BIN + "' " + qvxtest::kFastClock +
                      " --midi-out=raw:" + (dir / "out.raw").string();
    ASSERT_TRUE(Start(cmd));
    ASSERT_TRUE(WaitForLines([](const std::vector<std::string>& s) { return s.size() > 1 && s[1].find("Pattern:") != std::string::npos; }))
        << Screen();
  }
  void TearDown() override {
    if (!dir.empty()) {
      Kill();
      fs::remove_all(dir);
    }
  }

  Bytes Recording() { return qvxtest::ReadFile(dir / "out.raw"); }
};

int Count(const std::string& line, const std::string& what) {
  int n = 0;
  for (size_t p = line.find(what); p != std::string::npos; p = line.find(what, p + 1)) n++;
  return n;
}

TEST_F(Compose, NotesDelayAndBlockCopy) {
  // Three notes down track 0, in one burst: each one switches off the one before.
  Keys("z x c");
  ASSERT_TRUE(WaitForLines([](const std::vector<std::string>& s) {
    return s.size() > 6 && s[6].find("E 3 1 .....") != std::string::npos;
  })) << Screen();
  // A delay of 0x10 ticks on the first note: the effect letter is five fields right.
  Keys("Up Up Up Right Right Right Right Right d 1");
  ASSERT_TRUE(WaitForLines([](const std::vector<std::string>& s) {
    return s.size() > 4 && s[4].find("C 3 1 ..D10") != std::string::npos;
  })) << Screen();
  // Mark rows 0 to 2 of track 0, copy, paste at track 1, row 0.
  Keys("Home Up Escape Down Escape Down Escape Down Escape c");
  Keys("Tab Up Up Escape v");
  ASSERT_TRUE(WaitForLines([](const std::vector<std::string>& s) {
    return s.size() > 6 && Count(s[4], "C 3 1 ..D10") == 2 && Count(s[5], "D 3 1 .....") == 2 &&
           Count(s[6], "E 3 1 .....") == 2;
  })) << Screen();

  // Speed 20 (still longer than the delay) for a short song, play it to its
  // end, then quit.
  std::string slower = "-H";
  for (int i = 0; i < 30; i++) slower += " 3b";  // ';'
  Keys(slower);
  ASSERT_TRUE(WaitForLines([](const std::vector<std::string>& s) {
    return s.size() > 2 && s[2].find("Speed: 20") != std::string::npos;
  })) << Screen();
  Keys("Escape 5");
  // Played to its end: the all-notes-off of the stop is in the recording.
  ASSERT_TRUE(WaitForLines([this](const std::vector<std::string>& s) {
    return Find(Recording(), {0xB9, 0x7B, 0x00}) >= 0 && s.size() > 11 &&
           s[11].find("Press any key") == std::string::npos && Count(s[4], "C 3 1 ..D10") == 2;
  })) << Screen();
  Keys("Escape 0");
  ASSERT_TRUE(WaitForLines([](const std::vector<std::string>& s) {
    return s.size() > 11 && s[11].find("Do you really want to quit?") != std::string::npos;
  })) << Screen();
  Keys("Left Enter");
  ASSERT_TRUE(Until([this] { return !Alive(); }));

  const Bytes midi = Recording();
  // Audition: note-on, then the previous note's note-on with velocity 0 just
  // before the next note-on.
  const Bytes audition = {0x91, 36, 64, 0x91, 36, 0, 0x91, 38, 64, 0x91, 38, 0, 0x91, 40, 64};
  std::string hex;
  for (uint8_t b : midi) hex += " " + std::to_string(b);
  SCOPED_TRACE("MIDI:" + hex);
  long a = Find(midi, audition);
  ASSERT_GE(a, 0);
  // Playback: both tracks sound each of the three notes.
  size_t from = static_cast<size_t>(a) + audition.size();
  for (uint8_t note : {uint8_t{36}, uint8_t{38}, uint8_t{40}}) {
    long first = Find(midi, {0x91, note, 64}, from);
    ASSERT_GE(first, 0) << int(note);
    EXPECT_GE(Find(midi, {0x91, note, 64}, static_cast<size_t>(first) + 3), 0) << int(note);
  }
}

}  // namespace
