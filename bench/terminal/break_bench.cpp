// How soon a break signal ends the editor while its terminal takes nothing:
// the editor runs on a pseudo terminal whose master is not read (filled to
// the last byte once the screen is up), SIGTERM is sent, and the time to its
// exit is measured. A note is typed first, so that the song has changed and
// a new screen waits to be drawn. The forced end would come 3.9 s after the
// signal.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/terminal_program.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Starts the editor on a pty of 80 x 25 and waits for its screen.
pid_t StartEditor(int* master) {
  const pid_t pid = qvxtest::StartOnTerminal(std::string(QVX_BIN_DIR) + "/qvxtrack", {"--midi-out=none"}, "", master);
  std::string seen;
  const auto until = Clock::now() + std::chrono::seconds(20);
  while (seen.find("Pattern:") == std::string::npos && Clock::now() < until) {
    pollfd p{*master, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(*master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  return pid;
}

// Fills the terminal so that it takes no more.
void Fill(int master) {
  const int slave = open(ptsname(master), O_WRONLY | O_NOCTTY | O_NONBLOCK);
  const std::string junk(512, '.');
  while (write(slave, junk.data(), junk.size()) > 0) {
  }
  while (write(slave, ".", 1) > 0) {
  }
  close(slave);
}

void BM_BreakWhileTheTerminalDoesNotRead(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("qvx-break-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  std::ofstream("qvxtrack.cfg", std::ios::binary).write("\x30\x03", 2);
  for (auto _ : state) {
    int master = -1;
    const pid_t pid = StartEditor(&master);
    // A note typed: a changed song (rescued at the end) and a screen to draw.
    if (write(master, "z", 1) != 1) state.SkipWithError("cannot type");
    usleep(100000);
    Fill(master);
    const auto sent = Clock::now();
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - sent).count());
    close(master);
  }
  fs::current_path(old);
  fs::remove_all(dir);
}
BENCHMARK(BM_BreakWhileTheTerminalDoesNotRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
