// qvxplay --export=OUT.mid|OUT.wav: the whole song into one file at once,
// the same file every time and the same as a fast-clock run into that
// output; the final line; an old file replaced only by a rename; failures;
// the progress line on a terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/machine.h"
#include "tests/support/shell.h"
#include "tests/support/smf.h"
#include "tests/support/song_image.h"

namespace playtest {
namespace {

using qvxtest::Quote;

class Export : public InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    program_ = (fs::path(QVX_BIN_DIR) / "qvxplay").string();
    if (!fs::exists(program_)) GTEST_SKIP() << "qvxplay not built";
    WriteFile("qvxtrack.cfg", {0x30, 0x03});
    SongImage s;
    s.last = 1;
    s.speed = 4;
    s.patterns.assign(2, EmptyPattern());
    for (int row = 0; row < 64; row += 4) s.patterns[0].track[0].row[row] = {static_cast<uint8_t>(48 + row / 4), 1, 100, 0, 0};
    s.patterns[1].track[3].row[10] = {36, 0, 0x7F, 2, 3};  // a delayed rhythm note
    WriteFile("SONG.QVX", s.Image());
  }
  // Runs qvxplay with `args` (shell words), standard input from /dev/null;
  // its exit status, standard output in `out_`, standard error in `err_`.
  int Run(const std::string& args) {
    const int status = std::system((Quote(program_) + " " + args + " </dev/null >out.txt 2>err.txt").c_str());
    out_ = ReadText("out.txt");
    err_ = ReadText("err.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The names in the folder other than the ones the test made.
  static std::vector<std::string> Leftovers() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(".")) {
      const std::string n = e.path().filename().string();
      if (n != "qvxtrack.cfg" && n != "SONG.QVX" && n != "out.txt" && n != "err.txt" && n.find(".$$") != std::string::npos)
        names.push_back(n);
    }
    return names;
  }
  static std::string Size(const fs::path& p) { return std::to_string(fs::file_size(p)); }

  std::string program_, out_, err_;
};

TEST_F(Export, MidiFileIsTheFastClockRecordingEveryTime) {
  ASSERT_EQ(Run("--export=song.mid SONG.QVX"), 0) << err_;
  // 0.8 s of start-up, then 2 x 64 rows of 4 ticks at 500 Hz, and the stop.
  EXPECT_EQ(out_, "song.mid: 0:01.8 of song time, " + Size("song.mid") + " bytes\n");
  EXPECT_EQ(err_, "");
  const Bytes exported = ReadFile("song.mid");
  ASSERT_EQ(Run(qvxtest::kFastClock + " --midi-out=smf:fast.mid SONG.QVX"), 0) << err_;
  EXPECT_EQ(ReadFile("fast.mid"), exported);
  ASSERT_EQ(Run("--export=again.mid SONG.QVX"), 0) << err_;
  EXPECT_EQ(ReadFile("again.mid"), exported);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// The same song recorded on the real clock: the same messages in the same
// order, and those the ticks send at the same times from the first note on
// (a tick's messages carry its due time under both clocks); how long the
// real machine took to start playing shifts them all alike.
TEST_F(Export, TheRealClockRecordsTheSameMessagesOnTheSameTicks) {
  ASSERT_EQ(Run("--export=fast.mid SONG.QVX"), 0) << err_;
  ASSERT_EQ(Run("--clock=real --midi-out=smf:real.mid SONG.QVX"), 0) << err_;
  const auto fast = qvxtest::SmfEvents(ReadFile("fast.mid"));
  const auto real = qvxtest::SmfEvents(ReadFile("real.mid"));
  ASSERT_EQ(fast.size(), real.size());
  ASSERT_GT(fast.size(), 20u);
  size_t first_note = 0;
  while (first_note < fast.size() && (fast[first_note].second[0] & 0xF0) != 0x90) ++first_note;
  ASSERT_LT(first_note, fast.size());
  for (size_t i = 0; i < fast.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(real[i].second, fast[i].second);
    const bool from_tick = (fast[i].second[0] & 0xF0) == 0x90;  // the program sends only program changes and the stop
    if (!from_tick) continue;
    EXPECT_EQ(real[i].first - real[first_note].first, fast[i].first - fast[first_note].first);
  }
}

TEST_F(Export, WavFileIsTheSynthesizersFastClockRenderEveryTime) {
  ASSERT_TRUE(fs::exists(QVX_TEST_SOUNDFONT)) << "the test soundfont " << QVX_TEST_SOUNDFONT << " is not installed";
  const std::string soundfont = std::string("--soundfont=") + QVX_TEST_SOUNDFONT + " ";
  ASSERT_EQ(Run(soundfont + qvxtest::kFastClock + " --midi-out=wav:fast.wav SONG.QVX"), 0) << err_;
  ASSERT_EQ(Run(soundfont + "--export=song.wav SONG.QVX"), 0) << err_;
  EXPECT_EQ(out_, "song.wav: 0:01.8 of song time, " + Size("song.wav") + " bytes\n");
  // The synthesizer names the file it renders into: the exported one.
  EXPECT_NE(err_.find("song.wav"), std::string::npos) << err_;
  EXPECT_EQ(err_.find(".$$"), std::string::npos) << err_;
  const Bytes exported = ReadFile("song.wav");
  EXPECT_EQ(ReadFile("fast.wav"), exported);
  ASSERT_EQ(Run(soundfont + "--export=again.WAV SONG.QVX"), 0) << err_;
  EXPECT_EQ(ReadFile("again.WAV"), exported);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_F(Export, AnOldFileIsReplacedOnlyByARename) {
  WriteFile("song.mid", {'o', 'l', 'd'});
  fs::create_hard_link("song.mid", "other-name.mid");
  // A failed run leaves the old file as it was.
  WriteFile("BAD.QVX", Bytes(100, 'Q'));
  EXPECT_EQ(Run("--export=song.mid BAD.QVX"), 1);
  EXPECT_NE(out_.find("Not a functional QVX file"), std::string::npos) << out_;
  EXPECT_EQ(ReadFile("song.mid"), (Bytes{'o', 'l', 'd'}));
  // A good one puts a new file in its place; the old one lives on under its
  // other name.
  ASSERT_EQ(Run("--export=song.mid SONG.QVX"), 0) << err_;
  EXPECT_EQ(ReadFile("other-name.mid"), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(ReadFile("song.mid").size(), fs::file_size("song.mid"));
  EXPECT_EQ(ReadText("song.mid").rfind("MThd", 0), 0u);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_F(Export, WrongUsesAreOneLineErrors) {
  const struct {
    const char* args;
    const char* error;
  } cases[] = {
      {"--export=song.txt SONG.QVX", "qvxplay: --export wants a file name ending in .mid or .wav, not \"song.txt\"\n"},
      {"--export= SONG.QVX", "qvxplay: --export wants a file name ending in .mid or .wav\n"},
      {"--export=song.mid --midi-out=none SONG.QVX", "qvxplay: --export writes its own file; leave out --midi-out\n"},
      {"--export=no/such/folder/song.mid SONG.QVX", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(Run(c.args), 1);
    EXPECT_EQ(out_, "");
    if (c.error != nullptr) {
      EXPECT_EQ(err_, c.error);
    } else {
      EXPECT_EQ(err_.rfind("qvxplay: cannot write no/such/folder/song.mid: ", 0), 0u) << err_;
    }
  }
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  // The editor has no export.
  const std::string editor = (fs::path(QVX_BIN_DIR) / "qvxtrack").string();
  if (fs::exists(editor)) {
    const int status = std::system((Quote(editor) + " --export=x.mid </dev/null >out.txt 2>err.txt").c_str());
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(ReadText("err.txt"), "qvxtrack: unknown option --export (--help lists the options)\n");
  }
}

TEST_F(Export, OnATerminalAProgressLineCountsUpToTheFinalLine) {
  // Long enough for a few updates: 40 patterns at speed 50.
  SongImage s;
  s.last = 39;
  s.patterns.assign(40, EmptyPattern());
  for (PATTERN& p : s.patterns) p.track[0].row[0] = {60, 1, 100, 0, 0};
  WriteFile("LONG.QVX", s.Image());
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(program_.c_str(), program_.c_str(), "--export=long.mid", "LONG.QVX", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) break;
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << seen;
  // 40 x 64 rows of 50 ticks at 500.075 Hz, after 0.8 s of start-up.
  const std::string last = "long.mid: 4:16.7 of song time, " + Size("long.mid") + " bytes\r\n";
  ASSERT_GE(seen.size(), last.size()) << seen;
  EXPECT_EQ(seen.substr(seen.size() - last.size()), last) << seen;
  const size_t first = seen.find("\rExporting long.mid    0%  0:0");
  EXPECT_NE(first, std::string::npos) << seen;
  // The percentage only ever grows.
  int previous = -1;
  for (size_t at = seen.find("\rExporting long.mid"); at != std::string::npos;
       at = seen.find("\rExporting long.mid", at + 1)) {
    const int percent = std::atoi(seen.c_str() + at + 20);
    EXPECT_GE(percent, previous) << seen.substr(at, 40);
    previous = percent;
  }
}

}  // namespace
}  // namespace playtest
