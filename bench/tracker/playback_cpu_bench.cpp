// CPU use of playback in the editor against the player, side by side: the
// editor loads examples/DEMO1.QVX with F3 and plays it with one of its
// playback keys (F5, F6, F7, Shift+F7) while qvxplay plays the same song at
// the same time, each in a pseudo terminal (80 x 25, TERM=xterm-256color,
// --midi-out=none) whose output a reader drains. Once both play, the on-CPU
// time of all threads of each process is sampled once a second from /proc
// for 10 s.
//
// Counters: editor_pct and player_pct, the medians of the ten one-second
// samples in per cent of one core; ratio, the median of the ten per-second
// ratios editor / player (the same seconds of the same machine for both).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process_cpu.h"
#include "tests/support/terminal_program.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qvxtest::Median;
using qvxtest::ProcessCpu;

constexpr int kSamples = 10;

// A program in a pseudo terminal of its own.
struct Program {
  pid_t pid = -1;
  int term = -1;
  std::atomic<bool> draining{false};
  std::thread reader;

  bool Start(const fs::path& dir, const std::string& program, const std::vector<std::string>& args) {
    pid = qvxtest::StartOnTerminal(program, args, dir.string(), &term);
    return pid >= 0;
  }
  // Reads the terminal until it has been quiet for `quiet_ms` (or `first_ms`
  // pass with nothing); returns the bytes read.
  long Drain(int first_ms, int quiet_ms) const { return qvxtest::DrainTerminal(term, first_ms, quiet_ms); }
  // Types `keys`; with `answer`, then reads the screen's answer.
  void Type(const std::string& keys, bool answer = true) {
    if (write(term, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) return;
    if (answer) Drain(1000, 300);
  }
  void DrainInBackground() {
    draining = true;
    reader = std::thread([this] {
      char buf[8192];
      while (draining) {
        pollfd p{term, POLLIN, 0};
        if (poll(&p, 1, 100) > 0 && read(term, buf, sizeof buf) <= 0) break;
      }
    });
  }
  void Stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      const Clock::time_point end = Clock::now() + std::chrono::seconds(5);
      while (waitpid(pid, nullptr, WNOHANG) == 0 && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
    draining = false;
    if (reader.joinable()) reader.join();
    if (term >= 0) close(term);
  }
};

void MeasureSideBySide(benchmark::State& state, const char* key) {
  const fs::path dir = fs::temp_directory_path() / ("qvxplayback-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::copy_file(fs::path(QVX_EXAMPLES_DIR) / "DEMO1.QVX", dir / "DEMO1.QVX", fs::copy_options::overwrite_existing);
  std::ofstream(dir / "qvxtrack.cfg", std::ios::binary).write("\x30\x03", 2);
  for (auto _ : state) {
    Program editor, player;
    if (!editor.Start(dir, QVXTRACK_BIN, {"--midi-out=none"}) || editor.Drain(10000, 500) < 1000) {
      state.SkipWithError("qvxtrack did not start");
      editor.Stop();
      break;
    }
    editor.Type("\x1bOR");  // F3
    editor.Type("DEMO1\r");
    if (!player.Start(dir, QVXPLAY_BIN, {"--midi-out=none", "DEMO1.QVX"})) {
      state.SkipWithError("qvxplay did not start");
      editor.Stop();
      break;
    }
    player.DrainInBackground();
    // (A live editor's screen changes with every row.)
    editor.DrainInBackground();
    editor.Type(key, false);
    // The player's start-up pauses (0.8 s), then both play.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::vector<double> e_pct, p_pct, ratio;
    double e_last = ProcessCpu(editor.pid), p_last = ProcessCpu(player.pid);
    Clock::time_point last = Clock::now();
    const Clock::time_point start = last;
    for (int i = 0; i < kSamples; i++) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const double e = ProcessCpu(editor.pid), p = ProcessCpu(player.pid);
      const Clock::time_point t = Clock::now();
      const double wall = std::chrono::duration<double>(t - last).count();
      e_pct.push_back(100.0 * (e - e_last) / wall);
      p_pct.push_back(100.0 * (p - p_last) / wall);
      if (p > p_last) ratio.push_back((e - e_last) / (p - p_last));
      e_last = e;
      p_last = p;
      last = t;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    editor.Stop();
    player.Stop();
    state.counters["editor_pct"] = Median(e_pct);
    state.counters["player_pct"] = Median(p_pct);
    state.counters["ratio"] = ratio.empty() ? 0 : Median(ratio);
  }
  fs::remove_all(dir);
}

void BM_EditorF5(benchmark::State& state) { MeasureSideBySide(state, "\x1b[15~"); }
void BM_EditorF6(benchmark::State& state) { MeasureSideBySide(state, "\x1b[17~"); }
void BM_EditorF7(benchmark::State& state) { MeasureSideBySide(state, "\x1b[18~"); }
void BM_EditorShiftF7(benchmark::State& state) { MeasureSideBySide(state, "\x1b[18;2~"); }

BENCHMARK(BM_EditorF5)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_EditorF6)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_EditorF7)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_EditorShiftF7)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
