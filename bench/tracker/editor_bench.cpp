// Runs qvxtrack in a pseudo-terminal and measures what the editor costs the
// machine and the terminal: the process CPU of an idle editor over 10 s, and
// the bytes it sends to the terminal for a cursor move, one edited cell, and
// a full redraw (closing the quit box redraws the whole screen).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/terminal_program.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Editor {
  pid_t pid = -1;
  int term = -1;
  std::string dir;

  bool Start() {
    char tmpl[] = "/tmp/qvxtrackbenchXXXXXX";
    if (!mkdtemp(tmpl)) return false;
    dir = tmpl;
    std::ofstream(dir + "/qvxtrack.cfg", std::ios::binary).write("\x30\x03", 2);
    pid = qvxtest::StartOnTerminal(QVXTRACK_BIN, {"--midi-out=none"}, dir, &term);
    if (pid < 0) return false;
    // The first screen, then quiet.
    if (Drain(10000, 500) < 1000) return false;
    return true;
  }

  void Stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      const Clock::time_point end = Clock::now() + std::chrono::seconds(5);
      while (waitpid(pid, nullptr, WNOHANG) == 0 && Clock::now() < end) Drain(20, 20);
      if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
      pid = -1;
    }
    if (term >= 0) close(term);
    term = -1;
    if (!dir.empty()) {
      const std::string cmd = "rm -rf '" + dir + "'";
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
    }
  }

  // Reads the terminal output until it has been quiet for `quiet_ms` (or
  // `first_ms` pass with nothing at all); returns the bytes read.
  long Drain(int first_ms, int quiet_ms) const { return qvxtest::DrainTerminal(term, first_ms, quiet_ms); }

  // Types `keys` and returns the bytes of the editor's answer.
  long Answer(const std::string& keys) {
    if (write(term, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) return -1;
    return Drain(2000, 150);
  }

  // User plus system CPU time of the editor (or of its main thread, the
  // one that runs the program), in seconds.
  double CpuSeconds(bool main_thread = false) const {
    std::string s;
    const std::string path = "/proc/" + std::to_string(pid) +
                             (main_thread ? "/task/" + std::to_string(pid) + "/stat" : "/stat");
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return 0;
    char buf[1024];
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    s.assign(buf, n);
    const size_t close_paren = s.rfind(')');
    if (close_paren == std::string::npos) return 0;
    std::istringstream in(s.substr(close_paren + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; i++) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
};

constexpr const char* kDown = "\x1b[B";
constexpr const char* kUp = "\x1b[A";
constexpr const char* kF10 = "\x1b[21~";
constexpr const char* kEsc = "\x1b";

void BM_IdleCpu(benchmark::State& state) {
  Editor e;
  if (!e.Start()) {
    state.SkipWithError("qvxtrack did not start");
    e.Stop();
    return;
  }
  for (auto _ : state) {
    const double cpu0 = e.CpuSeconds();
    const double main0 = e.CpuSeconds(true);
    const Clock::time_point t0 = Clock::now();
    while (Clock::now() - t0 < std::chrono::seconds(10)) e.Drain(100, 100);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(wall);
    state.counters["cpu_percent"] = 100.0 * (e.CpuSeconds() - cpu0) / wall;
    state.counters["main_thread_cpu_percent"] = 100.0 * (e.CpuSeconds(true) - main0) / wall;
  }
  e.Stop();
}
BENCHMARK(BM_IdleCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_TerminalBytes(benchmark::State& state) {
  Editor e;
  if (!e.Start()) {
    state.SkipWithError("qvxtrack did not start");
    e.Stop();
    return;
  }
  long move = 0, cell = 0, redraw = 0;
  long n = 0;
  for (auto _ : state) {
    // A cursor move (down, and back up).
    move += e.Answer(kDown);
    move += e.Answer(kUp);
    // One edited cell: a note typed into the note field (the cursor moves
    // down with it), C and D in turn so that the cell changes every time;
    // then back up, not counted.
    cell += e.Answer(n % 2 == 0 ? "z" : "x");
    e.Answer(kUp);
    // A full redraw: the quit box darkens the screen, Esc redraws it all.
    e.Answer(kF10);
    redraw += e.Answer(kEsc);
    n++;
  }
  state.counters["cursor_move_bytes"] = static_cast<double>(move) / static_cast<double>(2 * n);
  state.counters["edited_cell_bytes"] = static_cast<double>(cell) / static_cast<double>(n);
  state.counters["full_redraw_bytes"] = static_cast<double>(redraw) / static_cast<double>(n);
  e.Stop();
}
BENCHMARK(BM_TerminalBytes)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
