// qvxplay --export=OUT.mid|OUT.wav: the whole song into one file at once,
// the same file every time and the same as a fast-clock run into that
// output; the final line; an old file replaced only by a rename; failures in
// one line; the progress line on a terminal, which never holds the export
// up; no temporary file left by a signal or a forced end.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/machine.h"
#include "tests/support/shell.h"
#include "tests/support/smf.h"
#include "tests/support/song_image.h"
#include "tests/support/spawn.h"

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
  // `shell` goes before the command (e.g. a ulimit).
  int Run(const std::string& args, const std::string& shell = "") {
    const int status =
        std::system((shell + Quote(program_) + " " + args + " </dev/null >out.txt 2>err.txt").c_str());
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
  // The size of `p`, -1 while it does not exist.
  static long long SizeOf(const fs::path& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
  }
  // Polls `done` every 5 ms; false when it is still not true after 30 s
  // (the test has failed by then).
  static bool WaitUntil(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // Exit status of the child `pid`, -1 when it did not exit.
  static int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Starts qvxplay with `args`, standard input from /dev/null, standard
  // output into out.txt and standard error into err.txt.
  // With `runner`, that program runs with `args` instead (it runs qvxplay).
  pid_t Start(const std::vector<std::string>& args, const std::string& runner = "") {
    std::vector<std::string> argv{runner.empty() ? program_ : runner};
    argv.insert(argv.end(), args.begin(), args.end());
    return qvxtest::SpawnLogged(argv);
  }
  [[noreturn]] void Exec(const std::vector<std::string>& args, const std::string& runner = "") {
    const std::string& file = runner.empty() ? program_ : runner;
    std::vector<char*> argv{const_cast<char*>(file.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(file.c_str(), argv.data());
    _exit(127);
  }
  // A song of 42:40 (100 patterns at speed 200) with a note at the start of
  // every pattern: its WAV takes a while, and it sounds from row 0.
  static void WriteLongSong() {
    SongImage s;
    s.last = 99;
    s.speed = 200;
    s.patterns.assign(100, EmptyPattern());
    for (PATTERN& p : s.patterns) p.track[0].row[0] = {60, 1, 100, 0, 0};
    WriteFile("LONG.QVX", s.Image());
  }
  static std::string TempOf(const char* stem, pid_t pid) { return std::string(stem) + ".$$" + std::to_string(pid); }
  static std::string Soundfont() { return std::string("--soundfont=") + QVX_TEST_SOUNDFONT; }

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
  ASSERT_EQ(Run("--export=again.MIDI SONG.QVX"), 0) << err_;  // the longer extension, in any case
  EXPECT_EQ(ReadFile("again.MIDI"), exported);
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
  // The final line names the file; the output's own start line is left out.
  EXPECT_EQ(err_, "");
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
  EXPECT_EQ(out_, "Not a functional QVX file\n");
  EXPECT_EQ(err_, "");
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
  const std::string kUsage = "Usage: qvxplay [MACHINE OPTIONS] [--export=OUT.mid|OUT.wav] [--] /setup | SONGFILE\n";
  const struct {
    const char* args;
    std::string error;  // empty: "cannot write ..."
  } cases[] = {
      {"--export=song.txt SONG.QVX", "qvxplay: --export wants a file name ending in .mid or .wav, not \"song.txt\"\n"},
      {"--export= SONG.QVX", "qvxplay: --export wants a file name ending in .mid or .wav\n"},
      {"--export=song.mid --midi-out=none SONG.QVX", "qvxplay: --export writes its own file; leave out --midi-out\n"},
      {"--export=no/such/folder/song.mid SONG.QVX", ""},
      {"--export=song.mid", "qvxplay: --export wants a song file to export\n" + kUsage},
      {"--export=song.mid /s", "qvxplay: --export wants a song file, not /s\n" + kUsage},
      {"SONG.QVX --export=song.mid", "qvxplay: --export=song.mid after the song file: options go before it\n" + kUsage},
      {"--export=song.mid -- SONG.QVX --clock=fast",
       "qvxplay: --clock=fast after the song file: options go before it\n" + kUsage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(Run(c.args), 1);
    EXPECT_EQ(out_, "");
    EXPECT_FALSE(fs::exists("song.mid"));
    if (!c.error.empty()) {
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

// A failed export says one line, naming the files as the user did: the
// output's reason (a file past the file-size limit), and nothing of what the
// program printed meanwhile; or the program's own reason. The old file stays.
TEST_F(Export, AFailedExportSaysOneLine) {
  WriteLongSong();  // a MIDI file of more than 1 KB
  WriteFile("BAD.QVX", Bytes(100, 'Q'));
  const std::string wav = Soundfont() + " --export=big.wav SONG.QVX";  // 1 s of sound: 190 KB
  const struct {
    const char* shell;
    std::string args;
    const char* file;
    const char* out;
    const char* err;
  } cases[] = {
      {"ulimit -f 1; ", "--export=big.mid LONG.QVX", "big.mid", "",
       "qvxplay: cannot write the MIDI file big.mid: File too large\n"},
      {"", "--export=big.mid BAD.QVX", "big.mid", "Not a functional QVX file\n", ""},
      {"", "--export=big.mid NONE.QVX", "big.mid", "Cannot open NONE.QVX: No such file or directory\n", ""},
      {"ulimit -f 64; ", wav, "big.wav", "", "qvxplay: the WAV file big.wav is incomplete: File too large\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    WriteFile(c.file, {'o', 'l', 'd'});
    EXPECT_EQ(Run(c.args, c.shell), 1);
    EXPECT_EQ(out_, c.out);
    EXPECT_EQ(err_, c.err);
    EXPECT_EQ(ReadFile(c.file), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

// A name as long as the folder takes, and a standard output whose reader has
// gone (`... | true`): the export succeeds, status 0, the file whole.
TEST_F(Export, TheLongestNameAndAClosedOutputSucceed) {
  const long name_max = pathconf(".", _PC_NAME_MAX);
  ASSERT_GT(name_max, 8);
  const std::string longest = std::string(static_cast<size_t>(name_max) - 4, 'n') + ".mid";
  ASSERT_EQ(Run("--export=" + longest + " SONG.QVX"), 0) << err_;
  const Bytes exported = ReadFile(longest);
  EXPECT_EQ(ReadText(longest).rfind("MThd", 0), 0u);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(open("/dev/null", O_RDONLY), 0);
    Exec({"--export=closed.mid", "SONG.QVX"});
  }
  close(fds[1]);
  EXPECT_EQ(Wait(pid), 0);
  EXPECT_EQ(ReadFile("closed.mid"), exported);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// A signal ends an export in one line and leaves no file: neither the
// temporary one nor a new one (the old one stays). In the middle of the
// render the program takes the break; in a soundfont load held up (strace
// delays its open by 3 s, and keeps the ended process till then) it cannot,
// and the signal thread ends it.
TEST_F(Export, ASignalEndsAnExportInOneLineWithNoFileLeft) {
  WriteLongSong();
  const std::string line = "qvxplay: the export was stopped by SIGTERM; tm.wav not written\n";
  auto check = [&](const char* way, int status) {
    SCOPED_TRACE(way);
    EXPECT_EQ(status, 128 + SIGTERM);
    const std::string err = ReadText("err.txt");
    EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(ReadText("out.txt"), "");
    EXPECT_EQ(ReadFile("tm.wav"), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  };

  WriteFile("tm.wav", {'o', 'l', 'd'});
  pid_t pid = Start({Soundfont(), "--export=tm.wav", "LONG.QVX"});
  ASSERT_TRUE(WaitUntil([&] { return SizeOf(TempOf("tm", pid)) > (1 << 20); }));
  kill(pid, SIGTERM);
  check("rendering", Wait(pid));

  if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace cannot run here";
  pid = Start({"-f", "-qq", "-o", "trace.txt", "-P", QVX_TEST_SOUNDFONT, "-e", "trace=openat", "-e",
               "inject=openat:delay_enter=3000000", program_, Soundfont(), "--export=tm.wav", "LONG.QVX"},
              "/usr/bin/strace");
  // The soundfont's open has begun: "PID openat(AT_FDCWD, ...".
  pid_t player = 0;
  ASSERT_TRUE(WaitUntil([&] {
    const std::string trace = ReadText("trace.txt");
    player = static_cast<pid_t>(std::atoi(trace.c_str()));
    return trace.find(" openat(") != std::string::npos && player > 0;
  }));
  kill(player, SIGTERM);
  check("loading the soundfont", Wait(pid));
}

// A terminal that stops taking output (Ctrl-S) does not hold the export up:
// the render goes on well past what the WAV writer's queue holds (16 MB),
// and a signal then ends it with no file left.
TEST_F(Export, ATerminalThatStopsOutputDoesNotHoldTheExportUp) {
  WriteLongSong();
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) Exec({Soundfont(), "--export=tm.wav", "LONG.QVX"});
  std::string seen;
  auto read_all = [&] {
    char buf[4096];
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<size_t>(n));
    }
  };
  ASSERT_TRUE(WaitUntil([&] {
    read_all();
    return seen.find("\rExporting tm.wav") != std::string::npos;
  })) << seen;
  ASSERT_EQ(write(master, "\x13", 1), 1);  // Ctrl-S
  const std::string temp = TempOf("tm", pid);
  const long long at_stop = SizeOf(temp);
  EXPECT_TRUE(WaitUntil([&] { return SizeOf(temp) > at_stop + (24 << 20); })) << "the export waits for the terminal";
  kill(pid, SIGTERM);
  EXPECT_EQ(Wait(pid), 128 + SIGTERM);
  ASSERT_EQ(write(master, "\x11", 1), 1);  // Ctrl-Q
  close(master);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

}  // namespace
}  // namespace playtest
