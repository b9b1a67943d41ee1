// The real-time behaviour that the tests check only with bounds a loaded
// machine cannot break, measured: the length of the editor's auditioned note
// and the time from a key to the silence of a stopped song. Both programs
// run on the real clock in a pseudo terminal (80 x 25, TERM=xterm-256color)
// with their MIDI output on a FIFO that the benchmark reads.
//
//   BM_AuditionLength   qvxtrack: a piano key typed, then the time from its
//                       note-on to its note-off (velocity 0), read from the
//                       FIFO; the next key once the note is off.
//   BM_KeyStopsPlayback qvxplay playing a long song: a key typed once the
//                       first note has come, then the time until the first
//                       All Notes Off.
//
// Counters: p50_ms, max_ms over the iterations.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/terminal_program.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A program in a pty with its raw MIDI on a FIFO, and a reader of the FIFO
// that reports complete three-byte channel messages.
class Session {
 public:
  // The session's folder with a configuration file for port 0x330.
  const fs::path& Dir() {
    if (dir_.empty()) {
      dir_ = fs::temp_directory_path() / ("qvx-realtime-bench-" + std::to_string(getpid()));
      fs::create_directories(dir_);
      std::ofstream(dir_ / "qvxtrack.cfg", std::ios::binary).write("\x30\x03", 2);
    }
    return dir_;
  }
  bool Start(const std::string& program, const std::vector<std::string>& args) {
    Dir();
    const std::string fifo = (dir_ / "midi").string();
    ::unlink(fifo.c_str());
    if (mkfifo(fifo.c_str(), 0600) != 0) return false;
    midi_ = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (midi_ < 0) return false;
    std::vector<std::string> all = {"--midi-out=raw:" + fifo};
    all.insert(all.end(), args.begin(), args.end());
    pid_ = qvxtest::StartOnTerminal(program, all, dir_.string(), &term_);
    return pid_ >= 0;
  }
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      const auto end = Clock::now() + std::chrono::seconds(5);
      while (waitpid(pid_, nullptr, WNOHANG) == 0 && Clock::now() < end) Next(20);
      if (waitpid(pid_, nullptr, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
      pid_ = -1;
    }
    if (term_ >= 0) close(term_);
    if (midi_ >= 0) close(midi_);
    term_ = midi_ = -1;
    if (!dir_.empty()) fs::remove_all(dir_);
    dir_.clear();
  }
  void Type(char key) { (void)!write(term_, &key, 1); }

  // The next complete channel message (status and two data bytes), waiting
  // up to `ms`; empty when none came. Terminal output is read and dropped.
  std::vector<int> Next(int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (!done_.empty()) {
        std::vector<int> m = done_.front();
        done_.erase(done_.begin());
        return m;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) return {};
      pollfd p[2] = {{term_, POLLIN, 0}, {midi_, POLLIN, 0}};
      if (poll(p, 2, static_cast<int>(left)) <= 0) continue;
      unsigned char buf[4096];
      if (p[0].revents & POLLIN) (void)!read(term_, buf, sizeof buf);
      if (p[1].revents & POLLIN) {
        const ssize_t n = read(midi_, buf, sizeof buf);
        for (ssize_t i = 0; i < n; ++i) Feed(buf[i]);
      } else if (p[1].revents & POLLHUP) {
        usleep(1000);
      }
    }
  }

 private:
  void Feed(int b) {
    if (b & 0x80) {
      msg_ = {b};
      return;
    }
    if (msg_.empty()) return;
    msg_.push_back(b);
    const int kind = msg_[0] & 0xF0;
    const size_t want = (kind == 0xC0 || kind == 0xD0) ? 2 : 3;
    if (msg_.size() == want) {
      done_.push_back(msg_);
      msg_.resize(1);  // running status
    }
  }

  fs::path dir_;
  pid_t pid_ = -1;
  int term_ = -1, midi_ = -1;
  std::vector<int> msg_;
  std::vector<std::vector<int>> done_;
};

bool IsNoteOn(const std::vector<int>& m) { return m.size() == 3 && (m[0] & 0xF0) == 0x90 && m[2] != 0; }

void Report(benchmark::State& state, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["max_ms"] = ms.back();
}

void BM_AuditionLength(benchmark::State& state) {
  Session s;
  if (!s.Start(QVX_BIN_DIR "/qvxtrack", {})) {
    s.Stop();
    state.SkipWithError("qvxtrack did not start");
    return;
  }
  for (int programs = 0; programs < 8;) {  // the start-up's program changes
    if (s.Next(10000).empty()) {
      s.Stop();
      state.SkipWithError("no start-up program changes");
      return;
    }
    ++programs;
  }
  const char keys[] = "zxcvbnm";
  std::vector<double> ms;
  size_t i = 0;
  for (auto _ : state) {
    s.Type(keys[i++ % (sizeof keys - 1)]);
    std::vector<int> on;
    while (!IsNoteOn(on = s.Next(5000))) {
      if (on.empty()) break;
    }
    if (on.empty()) {
      state.SkipWithError("no note-on");
      break;
    }
    const auto t0 = Clock::now();
    std::vector<int> off;
    while (!(off = s.Next(5000)).empty() && !(off[0] == on[0] && off[1] == on[1] && off[2] == 0)) {
    }
    if (off.empty()) {
      state.SkipWithError("no note-off");
      break;
    }
    const double t = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(t);
    ms.push_back(t * 1000);
  }
  s.Stop();
  Report(state, ms);
}

void BM_KeyStopsPlayback(benchmark::State& state) {
  std::vector<double> ms;
  for (auto _ : state) {
    Session s;
    // A pattern at speed 50 with a note on every row: 6.4 s of playing.
    std::vector<char> song(55 + 5376, 0);
    std::memcpy(song.data(), "QVXTRACKER SONG", 15);
    song[17] = 50;
    const unsigned char instruments[9] = {128, 69, 48, 95, 78, 41, 3, 110, 122};
    std::memcpy(&song[19], instruments, 9);
    std::memset(&song[28], 64, 18);
    song[50] = 1;
    for (int track = 0; track < 12; ++track) {
      for (int row = 0; row < 64; ++row) {
        char* cell = &song[55 + static_cast<size_t>(track) * 448 + static_cast<size_t>(row) * 5];
        const unsigned char note[5] = {static_cast<unsigned char>(track == 0 ? 48 + row % 12 : 0),
                                       static_cast<unsigned char>(track == 0 ? 1 : 255), 255, 0, 0};
        std::memcpy(cell, note, 5);
      }
    }
    std::ofstream(s.Dir() / "SONG.QVX", std::ios::binary).write(song.data(), static_cast<std::streamsize>(song.size()));
    if (!s.Start(QVX_BIN_DIR "/qvxplay", {"SONG.QVX"})) {
      s.Stop();
      state.SkipWithError("qvxplay did not start");
      break;
    }
    std::vector<int> m;
    while (!IsNoteOn(m = s.Next(10000))) {
      if (m.empty()) break;
    }
    if (m.empty()) {
      s.Stop();
      state.SkipWithError("no note from the player");
      break;
    }
    const auto t0 = Clock::now();
    s.Type(' ');
    while (!(m = s.Next(5000)).empty() && !((m[0] & 0xF0) == 0xB0 && m[1] == 0x7B)) {
    }
    const double t = std::chrono::duration<double>(Clock::now() - t0).count();
    s.Stop();
    if (m.empty()) {
      state.SkipWithError("no All Notes Off after the key");
      break;
    }
    state.SetIterationTime(t);
    ms.push_back(t * 1000);
  }
  Report(state, ms);
}

}  // namespace

BENCHMARK(BM_AuditionLength)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyStopsPlayback)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
