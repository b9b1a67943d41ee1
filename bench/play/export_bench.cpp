// qvxplay --export: the wall time of a whole export, run as a child process
// (no terminal), against the song time the export holds.
//
//   BM_ExportMid     a 100-pattern song at speed 50 (10:40 of song time, four
//                    tracks with a note on every other row) to a .mid file
//   BM_ExportWav/N   demo song N (examples/DEMO1.QVX, DEMO2.QVX) to a .wav
//                    file through the built-in synthesizer
//
// Counters: x_real_time, song time over wall time; identical, 1 when every
// export of the run gave the same bytes as the first.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using qvxtest::ReadFile;
using qvxtest::WriteFile;

// The song file of `patterns` patterns at `speed` with a note on every other
// row of tracks 0 to 3 (channels 1 to 4).
Bytes BusySong(int patterns, int speed) {
  Bytes b(55, 0);
  std::memcpy(b.data(), "QVXTRACKER SONG", 15);
  auto word = [&](size_t at, int v) {
    b[at] = static_cast<uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  };
  word(15, patterns - 1);
  word(17, speed);
  const uint8_t instruments[9] = {128, 69, 48, 95, 78, 41, 3, 110, 122};
  std::memcpy(&b[19], instruments, 9);
  std::memset(&b[28], 64, 18);
  word(50, 1);
  b[54] = static_cast<uint8_t>(patterns - 1);
  Bytes pattern;
  for (int track = 0; track < 12; ++track) {
    for (int row = 0; row < 64; ++row) {
      if (track < 4 && row % 2 == 0) {
        pattern.insert(pattern.end(), {static_cast<uint8_t>(36 + track * 5 + row % 12), static_cast<uint8_t>(1 + track), 100, 0, 0});
      } else {
        pattern.insert(pattern.end(), {0, 255, 255, 0, 0});
      }
    }
    pattern.insert(pattern.end(), 128, 0);  // the effects lane
  }
  for (int p = 0; p < patterns; ++p) b.insert(b.end(), pattern.begin(), pattern.end());
  return b;
}

struct Dir {
  fs::path path;
  Dir() {
    path = fs::temp_directory_path() / ("qvx-export-bench-" + std::to_string(getpid()));
    fs::create_directories(path);
    WriteFile(path / "qvxtrack.cfg", {0x30, 0x03});
  }
  ~Dir() { fs::remove_all(path); }
};

// Runs `qvxplay --export=OUT SONG` in `dir`; the song time of its final line
// in seconds, or -1 when it failed.
double Export(const fs::path& dir, const std::string& out, const std::string& song) {
  const std::string program = (fs::path(QVX_BIN_DIR) / "qvxplay").string();
  const std::string cmd = "cd '" + dir.string() + "' && '" + program + "' --export=" + out + " " + song +
                          " </dev/null 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  char line[512] = {};
  const bool got = std::fgets(line, sizeof line, p) != nullptr;
  const int status = pclose(p);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  const char* at = std::strstr(line, ": ");
  unsigned minutes = 0;
  double seconds = 0;
  if (at == nullptr || std::sscanf(at + 2, "%u:%lf", &minutes, &seconds) != 2) return -1;
  return minutes * 60.0 + seconds;
}

void Run(benchmark::State& state, const fs::path& dir, const std::string& out, const std::string& song) {
  double song_s = 0, wall_s = 0;
  Bytes first;
  bool identical = true;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double s = Export(dir, out, song);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(wall);
    if (s < 0) {
      state.SkipWithError("the export failed");
      return;
    }
    song_s += s;
    wall_s += wall;
    const Bytes bytes = ReadFile(dir / out);
    if (first.empty()) first = bytes;
    identical = identical && bytes == first;
  }
  state.counters["x_real_time"] = wall_s > 0 ? song_s / wall_s : 0;
  state.counters["identical"] = identical ? 1 : 0;
}

void BM_ExportMid(benchmark::State& state) {
  Dir dir;
  WriteFile(dir.path / "BIG.QVX", BusySong(100, 50));
  Run(state, dir.path, "big.mid", "BIG.QVX");
}

void BM_ExportWav(benchmark::State& state) {
  Dir dir;
  const std::string song = "DEMO" + std::to_string(state.range(0)) + ".QVX";
  fs::copy_file(fs::path(QVX_EXAMPLES_DIR) / song, dir.path / song);
  Run(state, dir.path, "demo.wav", song);
}

}  // namespace

BENCHMARK(BM_ExportMid)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportWav)->Arg(1)->Arg(2)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
