// qvxplay as a process without a terminal: standard input from /dev/null,
// standard output to a file, the MIDI stream recorded raw. Exit status,
// messages, the stream, and Ctrl-Break by signal.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>

#include <chrono>
#include <thread>

#include "tests/support/machine.h"
#include "tests/support/song_image.h"
#include "tests/support/spawn.h"

namespace playtest {
namespace {

class PlayerProcess : public InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    program_ = fs::path(QVX_BIN_DIR) / "qvxplay";
    if (!fs::exists(program_)) GTEST_SKIP() << "qvxplay not built";
  }

  // Starts qvxplay with the raw MIDI recording and `args`, on the fast clock
  // unless `clock` says otherwise; returns its pid.
  pid_t Start(const std::vector<std::string>& args, const std::string& clock = qvxtest::kFastClock) {
    std::vector<std::string> all = {program_.string(), clock, "--midi-out=raw:midi.raw"};
    all.insert(all.end(), args.begin(), args.end());
    return qvxtest::SpawnLogged(all, /*own_session=*/true);  // no controlling terminal
  }
  // Waits for the process; its exit status, or 128 + signal if it was
  // killed by one. -1 after 30 s (then it is killed).
  static int Wait(pid_t pid) {
    for (int i = 0; i < 3000; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  int RunToEnd(const std::vector<std::string>& args) { return Wait(Start(args)); }

  fs::path program_;
};

const char kStartup[] =
    "MPU-401 or compatible detected\n"
    "XMS manager version 3.0 detected\n"
    "600kB XMS used\n";

std::string AfterBanner(const std::string& out) {
  if (out.rfind("QVX File Player", 0) != 0) return "<no banner>" + out;
  const size_t eol = out.find("\r\n");
  return eol == std::string::npos ? "<no CR LF>" + out : out.substr(eol + 2);
}

TEST_F(PlayerProcess, ExitStatusAndMessages) {
  WriteFile("BAD.QVX", Bytes(100, 'Q'));
  const struct {
    const char* what;
    bool config;
    std::vector<std::string> args;
    int status;
    std::string out;  // after the banner line, when `banner`
    bool banner;
  } cases[] = {
      {"no configuration file", false, {"SONG.QVX"}, 1, "Run QVXPLAY /setup first\n", false},
      {"no song", true, {}, 0, "", false},
      {"a file that cannot be opened", true, {"NOSUCH.QVX"}, 1,
       std::string(kStartup) + "Cannot open NOSUCH.QVX: No such file or directory\n", true},
      {"not a song file", true, {"BAD.QVX"}, 1, std::string(kStartup) + "Not a functional QVX file\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove("qvxtrack.cfg", ec);
    if (c.config) WriteFile("qvxtrack.cfg", {0x30, 0x03});
    EXPECT_EQ(RunToEnd(c.args), c.status);
    const std::string out = ReadText("out.txt");
    EXPECT_EQ(c.banner ? AfterBanner(out) : out, c.out);
  }
}

TEST_F(PlayerProcess, ASongPlaysThroughTheRawOutput) {
  WriteFile("qvxtrack.cfg", {0x30, 0x03});
  SongImage s;
  s.speed = 1;
  s.instruments[8] = 200;  // not MIDI data: that program change is not sent
  s.patterns[0].track[2].row[0] = {38, 0, 0x7F, 0, 0};
  s.patterns[0].track[2].row[63] = {128, 255, 255, 0, 0};
  WriteFile("song.qvx", s.Image());
  ASSERT_EQ(RunToEnd({"song.qvx"}), 0);
  const std::string out = AfterBanner(ReadText("out.txt"));
  EXPECT_EQ(out.rfind(std::string(kStartup) + "Song loaded successfully, enjoy your MT-32...\n", 0), 0u)
      << out;
  EXPECT_EQ(out.substr(out.size() - 14), "Song finished\n");
  // Each rewrite of the status line stands on a line of its own in the log.
  const size_t status = out.find("Pattern:");
  ASSERT_NE(status, std::string::npos) << out;
  const std::string log = out.substr(status);
  size_t lines = 0;
  for (size_t p = 0; p < log.size(); p = log.find('\n', p) + 1) {
    EXPECT_EQ(log.compare(p, 8, "Pattern:"), 0) << log.substr(p, 40);
    ++lines;
    if (log.find('\n', p) == std::string::npos) break;
  }
  EXPECT_EQ(lines, 64u) << log;  // every row
  // "Song finished" follows the last status line, as on the screen.
  EXPECT_EQ(log.substr(log.size() - 20), " of 64Song finished\n") << log;

  std::vector<Bytes> want = {{0xC1, 69}, {0xC2, 48}, {0xC3, 95}, {0xC4, 78},
                             {0xC5, 41}, {0xC6, 3},  {0xC7, 110}, {0xC8, 122},
                             {0xC1, 69}, {0xC2, 48}, {0xC3, 95}, {0xC4, 78},
                             {0xC5, 41}, {0xC6, 3},  {0xC7, 110},
                             {0x99, 38, 0x7F}, {0x99, 38, 0x00}};
  for (uint8_t c = 1; c <= 9; ++c) want.push_back({static_cast<uint8_t>(0xB0 + c), 0x7B, 0x00});
  EXPECT_EQ(Messages(ReadFile("midi.raw")), want);
}

// A song that cannot be opened is named with the reason, after the
// shutdown, and the player ends with 1; nothing waits for a FIFO's writer.
// The permission case runs as the user nobody (root reads any file).
TEST_F(PlayerProcess, ASongThatCannotBeOpenedIsNamedWithTheReason) {
  WriteFile("qvxtrack.cfg", {0x30, 0x03});
  WriteFile("locked.qvx", Bytes(100, 0));
  fs::permissions("locked.qvx", fs::perms::none);
  fs::permissions(Dir(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::create_symlink("loop2", "loop1");
  fs::create_symlink("loop1", "loop2");
  ASSERT_EQ(mkfifo("nowriter", 0600), 0);
  fs::create_directory("folder");
  const struct {
    std::string song, as, reason;
  } cases[] = {
      {"NOSUCH.QVX", "", "No such file or directory"},
      {"loop1", "", "Too many levels of symbolic links"},
      {"nowriter", "", "no writer on FIFO"},
      {"folder", "", "Is a directory"},
      {"/dev/zero", "", ""},  // a device: refused, never read for ever
      {"locked.qvx", geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "",
       "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.song);
    const std::string cmd = "cd " + Dir().string() + " && " + c.as + program_.string() +
                            " --midi-out=none " + c.song + " </dev/null >out.txt 2>err.txt";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string reason = c.reason.empty() ? "not a file or pipe" : c.reason;
    EXPECT_EQ(AfterBanner(ReadText("out.txt")),
              std::string(kStartup) + "Cannot open " + c.song + ": " + reason + "\n");
  }
}

// Setup from a pipe or /dev/null, its screen going to a file: refused, the
// configuration file kept.
TEST_F(PlayerProcess, SetupRunsOnlyWhereSomeoneCanAnswerIt) {
  for (const std::string& input : {std::string("</dev/null"), std::string("<<<''")}) {
    for (const char* arg : {"/setup", "''"}) {
      SCOPED_TRACE(input + " " + arg);
      WriteFile("qvxtrack.cfg", {0x10, 0x03});
      const std::string cmd = "cd " + Dir().string() + " && bash -c \"" + program_.string() +
                              " --midi-out=none " + arg + " " + input + " >out.txt 2>err.txt\"";
      const int status = std::system(cmd.c_str());
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 1);
      EXPECT_EQ(ReadText("out.txt"),
                "Setup needs a terminal to run on; qvxtrack.cfg not changed\n");
      EXPECT_EQ(ReadFile("qvxtrack.cfg"), (Bytes{0x10, 0x03}));
    }
  }
}

// SETUP.BAT runs the editor's setup with its own arguments as the machine
// options.
TEST_F(PlayerProcess, SetupBatPassesItsArgumentsOn) {
  const std::string setup = (fs::path(QVX_BIN_DIR) / "SETUP.BAT").string();
  const std::string cmd = "cd " + Dir().string() + " && " + setup + " --version </dev/null >out.txt 2>err.txt";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadText("out.txt") << ReadText("err.txt");
  EXPECT_EQ(ReadText("out.txt").rfind("qvxtrack ", 0), 0u) << ReadText("out.txt");
}

// A FIFO whose writer never writes is waited for, but a signal ends the
// wait and the player, silenced, with 128 + signal.
TEST_F(PlayerProcess, ASignalEndsTheWaitForASilentWriter) {
  WriteFile("qvxtrack.cfg", {0x30, 0x03});
  ASSERT_EQ(mkfifo("silent", 0600), 0);
  const int writer = open("silent", O_RDWR);  // a writer that never writes
  ASSERT_GE(writer, 0);
  const pid_t pid = Start({"silent"});
  bool waiting = false;
  for (int i = 0; i < 1000 && !waiting; ++i) {
    waiting = ReadText("out.txt").find("600kB XMS used") != std::string::npos;
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(waiting) << ReadText("out.txt");
  // The player has opened the FIFO (it has a writer): it waits for bytes.
  const fs::path fifo = fs::canonical("silent");
  auto opened = [&] {
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
      if (fs::read_symlink(fd.path(), error) == fifo) return true;
    return false;
  };
  for (int i = 0; i < 3000 && !opened(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(opened());
  kill(pid, SIGTERM);
  EXPECT_EQ(Wait(pid), 128 + SIGTERM);
  close(writer);
  EXPECT_EQ(ReadText("out.txt").find("Song loaded"), std::string::npos);
}

// A pipe is read to its end: bash's <(cat SONG) plays.
TEST_F(PlayerProcess, ASongFromAPipePlays) {
  WriteFile("qvxtrack.cfg", {0x30, 0x03});
  SongImage s;
  s.speed = 1;
  s.patterns[0].track[2].row[0] = {38, 0, 0x7F, 0, 0};
  WriteFile("song.qvx", s.Image());
  const std::string cmd = "cd " + Dir().string() + " && bash -c '" + program_.string() +
                          " --midi-out=raw:midi.raw <(cat song.qvx)' </dev/null >out.txt 2>err.txt";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadText("out.txt");
  const std::string out = ReadText("out.txt");
  EXPECT_NE(out.find("Song loaded successfully"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 14), "Song finished\n");
  const std::vector<Bytes> m = Messages(ReadFile("midi.raw"));
  EXPECT_NE(std::find(m.begin(), m.end(), Bytes{0x99, 38, 0x7F}), m.end());
}

TEST_F(PlayerProcess, BreakSignalsSilenceTheModuleAndEndThePlayer) {
  WriteFile("qvxtrack.cfg", {0x30, 0x03});
  SongImage s;
  s.last = 2;
  s.speed = 50;
  s.patterns.assign(3, EmptyPattern());
  for (PATTERN& p : s.patterns) {
    for (int row = 0; row < 64; row += 2) p.track[0].row[row] = {60, 1, 100, 0, 0};
  }
  WriteFile("long.qvx", s.Image());
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    const pid_t pid = Start({"long.qvx"}, "--clock=real");  // a signal while it plays
    bool started = false;
    for (int i = 0; i < 1000 && !started; ++i) {
      started = ReadText("out.txt").find("Line:  3") != std::string::npos;
      if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(started) << ReadText("out.txt");
    kill(pid, sig);
    EXPECT_EQ(Wait(pid), 128 + sig);
    std::vector<Bytes> m = Messages(ReadFile("midi.raw"));
    ASSERT_GE(m.size(), 9u + 16u + 1u);
    EXPECT_EQ(m[16], (Bytes{0x91, 60, 100}));  // playback had begun
    for (int c = 1; c <= 9; ++c) {
      EXPECT_EQ(m[m.size() - 10 + static_cast<size_t>(c)],
                (Bytes{static_cast<uint8_t>(0xB0 + c), 0x7B, 0x00}));
    }
    EXPECT_EQ(ReadText("out.txt").find("Song finished"), std::string::npos);
  }
}

TEST(DemoSongs, TheShippedFilesAreWhatTheBuilderWrites) {
#ifndef QVX_BUILD_DEMOS
  GTEST_SKIP() << "build_demos not built";
#else
  const fs::path dir = fs::temp_directory_path() / ("qvxdemos-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string cmd = std::string(QVX_BUILD_DEMOS) + " " + dir.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  for (const char* name : {"DEMO1.QVX", "DEMO2.QVX"}) {
    SCOPED_TRACE(name);
    const Bytes built = ReadFile(dir / name);
    EXPECT_FALSE(built.empty());
    EXPECT_TRUE(built == ReadFile(fs::path(QVX_EXAMPLES_DIR) / name)) << "regenerate examples/ with build_demos";
  }
  fs::remove_all(dir);
  EXPECT_EQ(ReadFile(fs::path(QVX_EXAMPLES_DIR) / "qvxtrack.cfg"), (Bytes{0x30, 0x03}));
#endif
}

}  // namespace
}  // namespace playtest
