// CPU use of the player while it plays: qvxplay runs DEMO1.QVX as a child
// process (without a terminal, and on a pseudo terminal that a reader
// drains), its CPU time is sampled once a second from /proc (the on-CPU time
// of its threads, in nanoseconds) over 10 s of playback, then it is stopped with SIGTERM and its whole CPU time is taken
// from wait4()'s rusage.
//
// Counters: cpu_pct_median, the median of the ten one-second samples, in
// per cent of one core; cpu_pct_run, user + system time of the whole run
// (start-up and shutdown included) over its wall time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process_cpu.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qvxtest::ProcessCpu;

constexpr int kSamples = 10;

// A folder with the demo song and a configuration for port 0x330.
fs::path PrepareDir() {
  const fs::path dir = fs::temp_directory_path() / ("qvxplay-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::copy_file(fs::path(QVX_EXAMPLES_DIR) / "DEMO1.QVX", dir / "DEMO1.QVX",
                fs::copy_options::overwrite_existing);
  std::ofstream(dir / "qvxtrack.cfg", std::ios::binary).write("\x30\x03", 2);
  return dir;
}

[[noreturn]] void ExecPlayer(const fs::path& dir) {
  if (chdir(dir.c_str()) != 0) _exit(127);
  const std::string program = std::string(QVX_BIN_DIR) + "/qvxplay";
  execl(program.c_str(), program.c_str(), "--midi-out=none", "DEMO1.QVX", static_cast<char*>(nullptr));
  _exit(127);
}

void MeasurePlayer(benchmark::State& state, bool on_terminal) {
  const fs::path dir = PrepareDir();
  for (auto _ : state) {
    int master = -1;
    pid_t pid;
    if (on_terminal) {
      struct winsize ws = {25, 80, 0, 0};
      pid = forkpty(&master, nullptr, nullptr, &ws);
      if (pid == 0) {
        setenv("TERM", "xterm-256color", 1);
        ExecPlayer(dir);
      }
    } else {
      pid = fork();
      if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        setsid();
        ExecPlayer(dir);
      }
    }
    std::atomic<bool> draining{true};
    std::thread reader;
    if (master >= 0) {
      reader = std::thread([&] {
        char buf[4096];
        while (draining && read(master, buf, sizeof buf) > 0) {
        }
      });
    }
    const auto start = Clock::now();
    // Start-up waits 800 ms (settling pause and the pause after the program
    // changes); the samples begin once the song plays.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::vector<double> pct;
    double last = ProcessCpu(pid);
    auto last_t = Clock::now();
    for (int i = 0; i < kSamples; ++i) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const double now = ProcessCpu(pid);
      const auto t = Clock::now();
      pct.push_back(100.0 * (now - last) / std::chrono::duration<double>(t - last_t).count());
      last = now;
      last_t = t;
    }
    kill(pid, SIGTERM);
    int status = 0;
    struct rusage ru = {};
    wait4(pid, &status, 0, &ru);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    draining = false;
    if (master >= 0) close(master);
    if (reader.joinable()) reader.join();
    const double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                       static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    std::sort(pct.begin(), pct.end());
    state.counters["cpu_pct_median"] = (pct[kSamples / 2 - 1] + pct[kSamples / 2]) / 2;
    state.counters["cpu_pct_run"] = 100.0 * cpu / wall;
    state.counters["exit_status"] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    state.SetIterationTime(wall);
  }
  fs::remove_all(dir);
}

void BM_PlayerNoTerminal(benchmark::State& state) { MeasurePlayer(state, false); }
void BM_PlayerOnTerminal(benchmark::State& state) { MeasurePlayer(state, true); }

BENCHMARK(BM_PlayerNoTerminal)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PlayerOnTerminal)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
