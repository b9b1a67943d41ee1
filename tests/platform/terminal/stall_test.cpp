// qvxplay (and qvxtrack) with an output that stops taking what it writes:
// standard output into a pipe that nobody reads, and a terminal (pty) whose
// master stops being read. In both the song plays on to its end with the very MIDI bytes
// of an undisturbed run (raw: recording), and once the output is read again
// the player ends as usual: "Song finished" and exit status 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/song_image.h"

namespace {

namespace fs = std::filesystem;
using qvxtest::Bytes;
using qvxtest::ReadFile;
using qvxtest::WriteFile;
using Clock = std::chrono::steady_clock;

// Four patterns at speed 5 (about 0.6 s each), a note on every row of track
// 0, each pattern with notes of its own, so that a pattern played twice or
// out of turn shows in the stream.
Bytes ShortSong() {
  playtest::SongImage s;
  s.last = 3;
  s.speed = 5;
  s.patterns.assign(4, playtest::EmptyPattern());
  for (int p = 0; p < 4; ++p) {
    for (int row = 0; row < 64; ++row) {
      s.patterns[p].track[0].row[row] = {static_cast<uint8_t>(20 + p * 16 + row % 16), 1, 100, 0, 0};
    }
  }
  return s.Image();
}

// The all-notes-off on the last channel closes every stream.
bool Ended(const Bytes& midi) {
  const size_t n = midi.size();
  return n >= 3 && midi[n - 3] == 0xB9 && midi[n - 2] == 0x7B && midi[n - 1] == 0x00;
}

class Stall : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = fs::path(QVX_BIN_DIR) / "qvxplay";
    if (!fs::exists(program_)) GTEST_SKIP() << "qvxplay not built";
    old_dir_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("qvx-stall-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
    WriteFile("qvxtrack.cfg", {0x30, 0x03});
    WriteFile("song.qvx", ShortSong());
  }
  void TearDown() override {
    if (dir_.empty()) return;
    fs::current_path(old_dir_);
    fs::remove_all(dir_);
  }

  std::vector<std::string> Args(const char* raw) const {
    return {program_.string(), std::string("--midi-out=raw:") + raw, "song.qvx"};
  }

  [[noreturn]] static void Exec(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }

  // The stream of an undisturbed run (standard output into a file).
  Bytes Reference() {
    const pid_t pid = fork();
    if (pid == 0) {
      const int in = open("/dev/null", O_RDONLY);
      const int out = open("reference.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, 0);
      dup2(out, 1);
      setsid();
      Exec(Args("reference.raw"));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return ReadFile("reference.raw");
  }

  // Waits (at most 30 s) until the recording at `path` holds the end of the song.
  static bool WaitForEnd(const char* path) {
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < until) {
      if (Ended(ReadFile(path))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Reads `fd` to its end (EOF, or EIO from a pty whose child is gone),
  // then reaps `pid`: what was read, and the exit status (-1 when it did not
  // end within 30 s; then it is killed).
  static std::pair<std::string, int> Drain(int fd, pid_t pid) {
    std::string got;
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[65536];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    while (Clock::now() < until) {
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == pid) return {got, WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st)};
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return {got, -1};
  }

  // Waits (at most 10 s) for `pid` to end: its status as a shell gives it, or
  // -1 when it did not end (then it is killed).
  static int Reap(pid_t pid) {
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until) {
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }

  // Writes into `fd` until it takes no more.
  static void Fill(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const std::string junk(512, '.');
    while (write(fd, junk.data(), junk.size()) > 0) {
    }
    fcntl(fd, F_SETFL, flags);
  }

  fs::path program_;
  fs::path old_dir_, dir_;
};

TEST_F(Stall, StandardOutputIntoAPipeThatNobodyReads) {
  const Bytes reference = Reference();
  ASSERT_TRUE(Ended(reference));
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096);
  Fill(pipe_fds[1]);  // full before the player writes its first line
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    setsid();
    Exec(Args("stalled.raw"));
  }
  close(pipe_fds[1]);
  EXPECT_TRUE(WaitForEnd("stalled.raw")) << "the song stopped while its output was not read";
  auto [out, status] = Drain(pipe_fds[0], pid);
  close(pipe_fds[0]);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile("stalled.raw"), reference);
  EXPECT_NE(out.find("Pattern:  4 of  4"), std::string::npos) << out.substr(0, 400);
  EXPECT_EQ(out.size() >= 14 ? out.substr(out.size() - 14) : out, "Song finished\n");
}

// A terminating signal ends the player whose standard output is a pipe that
// nobody reads in order: what its output still queues is given up and
// counted on standard error (a forced exit, which would come only after
// seconds, says nothing there), and the status is that of the signal.
TEST_F(Stall, SignalEndsThePlayerWhoseOutputPipeIsNotRead) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096);
  Fill(pipe_fds[1]);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(pipe_fds[1], 1);
    dup2(err, 2);
    close(pipe_fds[0]);
    setsid();
    Exec(Args("stalled.raw"));
  }
  close(pipe_fds[1]);
  // The second pattern sounds: a pattern's worth of status lines is written.
  const auto second = [] {
    for (const Bytes& m : qvxtest::Messages(ReadFile("stalled.raw"))) {
      if (m.size() == 3 && (m[0] & 0xF0) == 0x90 && m[1] == 36 && m[2] > 0) return true;
    }
    return false;
  };
  const auto until = Clock::now() + std::chrono::seconds(20);
  while (!second() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(second()) << "the song did not get to its second pattern";
  kill(pid, SIGTERM);
  const int status = Reap(pid);
  close(pipe_fds[0]);
  EXPECT_EQ(status, 128 + SIGTERM);
  const std::string said = qvxtest::ReadText("stderr.txt");
  const size_t line = said.find(" bytes of output lost: standard output did not take them\n");
  ASSERT_NE(line, std::string::npos) << said;
  // The line names the program, as all its lines on standard error do.
  const size_t start = said.rfind('\n', line) == std::string::npos ? 0 : said.rfind('\n', line) + 1;
  EXPECT_EQ(said.compare(start, 9, "qvxplay: "), 0) << said;
}

// Starts the program on a pty of 80 x 25, reads until its screen shows
// `marker`, then fills the terminal so that it takes no more.
// `ready` runs before the filling (the keys are read by the thread that
// writes to the terminal).
pid_t StartStalled(const std::vector<std::string>& args, int* master, const char* marker = "Line:",
                   const std::function<void()>& ready = {}) {
  winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 25;
  const pid_t pid = forkpty(master, nullptr, nullptr, &ws);
  if (pid == 0) {
    setenv("TERM", "xterm-256color", 1);
    unsetenv("COLORTERM");
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) return pid;
  std::string seen;
  const auto until = Clock::now() + std::chrono::seconds(20);
  while (seen.find(marker) == std::string::npos && Clock::now() < until) {
    pollfd p{*master, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(*master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  EXPECT_NE(seen.find(marker), std::string::npos) << seen;
  if (ready) ready();
  const int slave = open(ptsname(*master), O_WRONLY | O_NOCTTY);
  EXPECT_GE(slave, 0);
  const int flags = fcntl(slave, F_GETFL);
  fcntl(slave, F_SETFL, flags | O_NONBLOCK);
  const std::string junk(512, '.');
  while (write(slave, junk.data(), junk.size()) > 0) {
  }
  while (write(slave, ".", 1) > 0) {  // to the last byte
  }
  close(slave);
  return pid;
}

TEST_F(Stall, TerminalThatStopsReading) {
  const Bytes reference = Reference();
  ASSERT_TRUE(Ended(reference));
  int master = -1;
  const pid_t pid = StartStalled(Args("stalled.raw"), &master);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(WaitForEnd("stalled.raw")) << "the song stopped while the terminal was not read";
  auto [out, status] = Drain(master, pid);
  close(master);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile("stalled.raw"), reference);
  // The last screen, sent once the terminal reads again, left as text.
  EXPECT_NE(out.find("Song finished"), std::string::npos) << out.substr(out.size() > 600 ? out.size() - 600 : 0);
}

// No note is left sounding at the end of `midi`: each note-on has its
// note-off, or an all-notes-off on its channel follows it.
bool NothingSounds(const Bytes& midi) {
  std::set<std::pair<int, int>> sounding;
  for (const Bytes& m : qvxtest::Messages(midi)) {
    if (m.size() != 3) continue;
    const int kind = m[0] & 0xF0, ch = m[0] & 0x0F;
    if (kind == 0x90 && m[2] > 0) sounding.insert({ch, m[1]});
    if (kind == 0x80 || (kind == 0x90 && m[2] == 0)) sounding.erase({ch, m[1]});
    if (kind == 0xB0 && m[1] == 0x7B) std::erase_if(sounding, [ch](const auto& n) { return n.first == ch; });
  }
  return sounding.empty();
}

// The modes a new pseudo terminal has, which the programs find at the start.
termios FreshModes() {
  termios t{};
  int m = -1, s = -1;
  if (openpty(&m, &s, nullptr, nullptr, nullptr) == 0) {
    tcgetattr(s, &t);
    close(s);
    close(m);
  }
  return t;
}

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The modes of the pty whose master is `master`.
termios ModesOf(int master) {
  termios t{};
  const int slave = open(ptsname(master), O_RDONLY | O_NOCTTY);
  if (slave >= 0) {
    tcgetattr(slave, &t);
    close(slave);
  }
  return t;
}

// A break signal ends the player or the editor while its terminal takes
// nothing, in order: the notes are silenced, the editor's unsaved song is
// rescued, the terminal's modes are those it had, and the end does not wait
// for the terminal. (The forced end would come 3.9 s after the signal; the
// bench terminal_break_bench measures how soon the orderly one comes.)
TEST_F(Stall, BreakSignalsEndTheProgramsWhoseTerminalDoesNotRead) {
  const termios fresh = FreshModes();
  struct Case {
    const char* program;
    int sig;
  };
  for (const Case& c : {Case{"qvxplay", SIGTERM}, Case{"qvxplay", SIGINT}, Case{"qvxtrack", SIGHUP},
                        Case{"qvxtrack", SIGQUIT}}) {
    SCOPED_TRACE(std::string(c.program) + " " + strsignal(c.sig));
    const bool editor = std::string(c.program) == "qvxtrack";
    fs::remove("stalled.raw");
    fs::remove("RESCUE1.QVX");
    std::vector<std::string> args = Args("stalled.raw");
    args[0] = (fs::path(QVX_BIN_DIR) / c.program).string();
    if (editor) args.pop_back();  // no song: a new one
    int master = -1;
    // The editor gets a note typed: the song has changed (its audition
    // reaches the output).
    const auto heard = [] {
      for (const Bytes& m : qvxtest::Messages(ReadFile("stalled.raw"))) {
        if (m.size() == 3 && (m[0] & 0xF0) == 0x90 && m[2] > 0) return true;
      }
      return false;
    };
    const auto type_a_note = [&] {
      ASSERT_EQ(write(master, "z", 1), 1);
      const auto until = Clock::now() + std::chrono::seconds(10);
      while (!heard() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    const pid_t pid = editor ? StartStalled(args, &master, "Pattern:", type_a_note) : StartStalled(args, &master);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(!editor || heard()) << "the note was not heard";
    const auto sent = Clock::now();
    kill(pid, c.sig);
    const int status = Reap(pid);
    const auto took = Clock::now() - sent;
    EXPECT_EQ(status, 128 + c.sig);
    EXPECT_LT(took, std::chrono::seconds(3)) << "the end waited for the terminal";
    EXPECT_TRUE(NothingSounds(ReadFile("stalled.raw")));
    EXPECT_TRUE(SameModes(ModesOf(master), fresh)) << "the terminal's modes were not restored";
    if (editor) {
      EXPECT_EQ(ReadFile("RESCUE1.QVX").size(), 55u + 5376u) << "no rescue file";
    }
    close(master);
  }
}

}  // namespace
