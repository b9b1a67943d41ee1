// qvxplay's MIDI output into a FIFO whose reader stops or is slow. The
// player never waits for the reader: with the reader stopped, playback goes
// on, a key or a signal ends the player at once, and what the reader gets once
// it reads again ends in All Notes Off; a reader that is merely slow gets the
// stream exactly as a file does.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "tests/support/song_image.h"

namespace playtest {
namespace {

using namespace std::chrono_literals;

// Reads the FIFO at `path` to its end in a thread of its own, `chunk` bytes
// at a time with `pause` after each read; holds off while `stopped`.
class FifoReader {
 public:
  FifoReader(const fs::path& path, size_t chunk, std::chrono::milliseconds pause, int pipe_size = 0)
      : thread_([this, path, chunk, pause, pipe_size] {
          const int fd = open(path.c_str(), O_RDONLY);
          if (fd < 0) return;
          if (pipe_size > 0) fcntl(fd, F_SETPIPE_SZ, pipe_size);
          opened_ = true;
          Bytes buf(chunk);
          for (;;) {
            if (stopped_) {
              std::this_thread::sleep_for(5ms);
              continue;
            }
            const ssize_t n = read(fd, buf.data(), buf.size());
            if (n <= 0) break;
            got_.insert(got_.end(), buf.begin(), buf.begin() + n);
            count_ += static_cast<size_t>(n);
            std::this_thread::sleep_for(pause);
          }
          close(fd);
        }) {}
  ~FifoReader() {
    stopped_ = false;
    if (thread_.joinable()) thread_.join();
  }
  void Stop() { stopped_ = true; }
  void Resume() { stopped_ = false; }
  size_t Count() const { return count_; }
  // Waits for the end of the stream (the writer closed it); its bytes.
  Bytes End() {
    Resume();
    thread_.join();
    return got_;
  }

 private:
  std::atomic<bool> stopped_{false}, opened_{false};
  std::atomic<size_t> count_{0};
  Bytes got_;
  std::thread thread_;
};

class PlayerIntoFifo : public InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    program_ = fs::path(QVX_BIN_DIR) / "qvxplay";
    if (!fs::exists(program_)) GTEST_SKIP() << "qvxplay not built";
    WriteFile("qvxtrack.cfg", {0x30, 0x03});
    ASSERT_EQ(mkfifo("midi.fifo", 0600), 0);
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (keys_ >= 0) close(keys_);
    InTempDir::TearDown();
  }

  // A song with a note on every track on every row at one tick a row:
  // 500 rows and about 36 KB of MIDI a second, `patterns` patterns long.
  static void WriteBusySong(const char* name, int patterns) {
    SongImage s;
    s.speed = 1;
    s.last = static_cast<int16_t>(patterns - 1);
    s.patterns.assign(static_cast<size_t>(patterns), EmptyPattern());
    for (PATTERN& p : s.patterns)
      for (int t = 0; t < kTracks; ++t)
        for (int row = 0; row < kRows; ++row)
          p.track[t].row[row] = {static_cast<uint8_t>(36 + t * 4 + row % 4), static_cast<uint8_t>(1 + t % 8), 100,
                                 0, 0};
    WriteFile(name, s.Image());
  }

  // Starts qvxplay with `spec` on `song`; keys come from a pipe (Key()).
  void Start(const std::string& spec, const char* song) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[0], 0);
      close(fds[0]);
      close(fds[1]);
      const int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(err, 2);
      setsid();
      std::string p = program_.string(), m = "--midi-out=" + spec, s = song;
      char* argv[] = {p.data(), m.data(), s.data(), nullptr};
      execv(argv[0], argv);
      _exit(127);
    }
    close(fds[0]);
    if (keys_ >= 0) close(keys_);
    keys_ = fds[1];
  }
  void Key() { ASSERT_EQ(write(keys_, " ", 1), 1); }
  // Waits until the status line shows pattern `n`.
  bool ReachesPattern(int n) {
    const std::string want = "Pattern: " + std::to_string(n) + " of";
    for (int i = 0; i < 3000; ++i) {
      if (ReadText("out.txt").find(want) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // The exit status, or -1 when the player has not ended within 10 s.
  int Wait() {
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

  fs::path program_;
  pid_t pid_ = -1;
  int keys_ = -1;
};

TEST_F(PlayerIntoFifo, AReaderThatStopsNeitherStopsThePlayerNorLeavesNotesOn) {
  WriteBusySong("busy.qvx", 60);
  struct Case {
    const char* how;
    int status;
  };
  for (const Case c : {Case{"key", 0}, Case{"SIGTERM", 128 + SIGTERM}}) {
    SCOPED_TRACE(c.how);
    FifoReader reader("midi.fifo", 256, 0ms, 32768);
    Start("raw:midi.fifo", "busy.qvx");
    while (reader.Count() == 0) std::this_thread::sleep_for(1ms);
    reader.Stop();
    // Three seconds of song, 100 KB of MIDI, more than the pipe and the
    // player's queue hold: the clock went on all the same.
    ASSERT_TRUE(ReachesPattern(25)) << ReadText("out.txt").substr(0, 300);
    if (c.status == 0)
      Key();
    else
      kill(pid_, SIGTERM);
    EXPECT_EQ(Wait(), c.status);
    const std::string err = ReadText("err.txt");
    EXPECT_NE(err.find(" MIDI bytes lost (midi.fifo did not take them in time)\n"), std::string::npos) << err;
    // Once it reads again, the reader finds the notes silenced: All Notes
    // Off on every channel the song plays on.
    const std::vector<Bytes> m = Messages(reader.End());
    std::set<int> silenced;
    for (size_t i = m.size(); i > 0; --i) {
      const Bytes& b = m[i - 1];
      bool off = b.size() == 3 && (b[0] & 0xF0) == 0xB0 && (b[1] == 0x7B || b[1] == 0x40) && b[2] == 0;
      if (!off) break;
      if (b[1] == 0x7B) silenced.insert(b[0] & 15);
    }
    for (int ch = 1; ch <= 8; ++ch) EXPECT_EQ(silenced.count(ch), 1u) << "channel " << ch;
  }
}

TEST_F(PlayerIntoFifo, ASlowReaderGetsTheStreamUnchanged) {
  WriteBusySong("short.qvx", 3);
  Start("raw:midi.raw", "short.qvx");
  ASSERT_EQ(Wait(), 0);
  const Bytes want = ReadFile("midi.raw");
  ASSERT_GT(want.size(), 10000u);
  // A small pipe read 256 bytes every 20 ms: a third of the song's pace,
  // so the stream waits in the player's queue and at its end.
  FifoReader reader("midi.fifo", 256, 20ms, 4096);
  Start("raw:midi.fifo", "short.qvx");
  EXPECT_EQ(Wait(), 0);
  EXPECT_EQ(ReadText("err.txt"), "");
  EXPECT_EQ(reader.End(), want);
}

}  // namespace
}  // namespace playtest
