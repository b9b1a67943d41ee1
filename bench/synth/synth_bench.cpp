// The built-in synthesizer: how fast wav: renders, and what it costs while
// playing, on a song that keeps all 12 tracks busy (written by the benchmark:
// 4 patterns at speed 50, 25.6 s; the rhythm part on track 0 on every row,
// tracks 1 to 11 on channels 1 to 8 (piano, bass, guitar, trumpet, sax,
// strings, organ, vibraphone) with a note every 4 rows, each cut after 2).
//
//   BM_WavRenderFastClock  qvxplay --clock=fast --midi-out=wav:PATH on the
//                          song (notes:1) and on the song without its notes
//                          (notes:0); x_real_time = seconds of audio / wall
//                          time; wall_s, the wall time of the whole run.
//   BM_PlayerNone          qvxplay --midi-out=none playing the song for 10 s:
//                          cpu_pct, the process's CPU (rusage) over its wall
//                          time, per cent of one core.
//   BM_SynthAudioThread    the synthesizer's audio thread as a sound card
//                          would run it (64-frame periods at 48 kHz, paced by
//                          the clock) for 10 s, fed with the song's messages
//                          (its smf: recording) at their times by another
//                          thread: cpu_pct of that audio thread. The CPU of
//                          --midi-out=synth is the player's (BM_PlayerNone)
//                          plus this, plus the sound server's.
//   BM_PlayerSynth         qvxplay --midi-out=synth for 10 s (cpu_pct as for
//                          BM_PlayerNone); skipped where no audio driver opens.
//
// The soundfont: QVX_BENCH_SOUNDFONT, else the synthesizer's default.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/synth.h"
#include "tests/support/files.h"
#include "tests/support/smf.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int kPatterns = 4;
constexpr int kSpeed = 50;

std::string Soundfont() {
  const char* s = std::getenv("QVX_BENCH_SOUNDFONT");
  return s && *s ? s : machine::synth::DefaultSoundfont();
}

// ---- The song ----------------------------------------------------------------

void Put16(Bytes& b, size_t at, int v) {
  b[at] = static_cast<uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

// With `notes` false the same song with every cell empty: what the run costs
// apart from the notes (start-up, the soundfont's loading, reverb on silence).
Bytes TwelveTrackSong(bool notes = true) {
  Bytes b(55, 0);
  std::memcpy(b.data(), "QVXTRACKER SONG", 15);
  Put16(b, 15, kPatterns - 1);
  Put16(b, 17, kSpeed);
  // Piano, bass, guitar, trumpet, sax, strings, organ, vibraphone.
  const uint8_t programs[9] = {128, 0, 64, 61, 88, 78, 48, 8, 97};
  std::memcpy(&b[19], programs, 9);
  std::memset(&b[28], 100, 18);
  b[54] = kPatterns - 1;
  const uint8_t scale[] = {0, 2, 3, 5, 7, 8, 10};
  for (int p = 0; p < kPatterns; ++p) {
    for (int t = 0; t < 12; ++t) {
      for (int r = 0; r < 64; ++r) {
        uint8_t cell[5] = {0, 0xFF, 0xFF, 0, 0};
        if (!notes) {
        } else if (t == 0) {
          const uint8_t drum = r % 8 == 4 ? 38 : r % 4 == 0 ? 36 : 42;
          cell[0] = drum;
          cell[1] = 0;
        } else if ((r + t) % 4 == 0) {
          cell[0] = static_cast<uint8_t>(36 + 12 * (t % 3) + scale[(r / 4 + t + p) % 7]);
          cell[1] = static_cast<uint8_t>(1 + (t - 1) % 8);
        } else if ((r + t) % 4 == 2) {
          cell[0] = 128;  // note-off
        }
        b.insert(b.end(), cell, cell + 5);
      }
      b.insert(b.end(), 128, 0);  // the effects lane
    }
  }
  return b;
}

// A folder with the song and a configuration for port 0x330.
fs::path PrepareDir(bool notes = true) {
  const fs::path dir = fs::temp_directory_path() / ("qvx-synth-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  qvxtest::WriteFile(dir / "TWELVE.QVX", TwelveTrackSong(notes));
  qvxtest::WriteFile(dir / "qvxtrack.cfg", {0x30, 0x03});
  return dir;
}

// ---- Running the player ------------------------------------------------------

pid_t StartPlayer(const fs::path& dir, const std::vector<std::string>& options) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<std::string> args = {std::string(QVX_BIN_DIR) + "/qvxplay", "--soundfont=" + Soundfont()};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("TWELVE.QVX");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits for `pid`; its status and CPU seconds (user + system).
int WaitPlayer(pid_t pid, double* cpu) {
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  *cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  return status;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_WavRenderFastClock(benchmark::State& state) {
  const fs::path dir = PrepareDir(state.range(0) != 0);
  double audio = 0, wall = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    double cpu = 0;
    const int status = WaitPlayer(StartPlayer(dir, {"--clock=fast", "--midi-out=wav:out.wav"}), &cpu);
    wall = Seconds(Clock::now() - start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("qvxplay failed");
      break;
    }
    audio = double(fs::file_size(dir / "out.wav") - 44) / (48000.0 * 4);
  }
  state.counters["audio_s"] = audio;
  state.counters["wall_s"] = wall;
  state.counters["x_real_time"] = wall > 0 ? audio / wall : 0;
  fs::remove_all(dir);
}

// Plays the song with `options` for 10 s; CPU per cent of one core.
double PlayFor10s(const fs::path& dir, const std::vector<std::string>& options, bool* ok) {
  const auto start = Clock::now();
  const pid_t pid = StartPlayer(dir, options);
  std::this_thread::sleep_for(std::chrono::seconds(10));
  kill(pid, SIGTERM);
  double cpu = 0;
  const int status = WaitPlayer(pid, &cpu);
  *ok = WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM;
  return 100 * cpu / Seconds(Clock::now() - start);
}

void BM_PlayerNone(benchmark::State& state) {
  const fs::path dir = PrepareDir();
  double pct = 0;
  for (auto _ : state) {
    bool ok = false;
    pct = PlayFor10s(dir, {"--midi-out=none"}, &ok);
    if (!ok) state.SkipWithError("qvxplay failed");
  }
  state.counters["cpu_pct"] = pct;
  fs::remove_all(dir);
}

void BM_PlayerSynth(benchmark::State& state) {
  machine::synth::SetSoundfont(Soundfont());
  std::string why;
  if (!machine::synth::OpenAudio(&why)) {
    state.SkipWithError(("no audio driver opens: " + why).c_str());
    return;
  }
  machine::synth::Close(0);
  const fs::path dir = PrepareDir();
  double pct = 0;
  for (auto _ : state) {
    bool ok = false;
    pct = PlayFor10s(dir, {"--midi-out=synth"}, &ok);
    if (!ok) state.SkipWithError("qvxplay failed");
  }
  state.counters["cpu_pct"] = pct;
  fs::remove_all(dir);
}

// ---- The audio thread alone --------------------------------------------------

struct Timed {
  uint64_t t_ns;
  Bytes msg;
};

// The channel messages of the smf: recording, with their times.
std::vector<Timed> ReadSmf(const fs::path& p) {
  std::vector<Timed> out;
  for (const auto& [tick, bytes] : qvxtest::SmfEvents(qvxtest::ReadFile(p))) {
    if (bytes[0] < 0xF0) out.push_back({tick * 100000, bytes});
  }
  return out;
}

uint64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

void SleepUntil(uint64_t ns) {
  timespec ts{static_cast<time_t>(ns / 1000000000u), static_cast<long>(ns % 1000000000u)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

double ThreadCpu() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void BM_SynthAudioThread(benchmark::State& state) {
  const fs::path dir = PrepareDir();
  double cpu_at_start = 0;
  WaitPlayer(StartPlayer(dir, {"--clock=fast", "--midi-out=smf:song.mid"}), &cpu_at_start);
  const std::vector<Timed> song = ReadSmf(dir / "song.mid");
  machine::synth::SetSoundfont(Soundfont());
  double pct = 0;
  for (auto _ : state) {
    std::string error;
    if (!machine::synth::OpenForPull(&error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    const uint64_t origin = NowNs();
    const uint64_t first = song.empty() ? 0 : song.front().t_ns;
    std::atomic<bool> done{false};
    std::thread sender([&] {
      for (const Timed& m : song) {
        if (done.load()) break;
        SleepUntil(origin + (m.t_ns - first));
        machine::synth::Message(NowNs() - origin, m.msg.data(), m.msg.size());
      }
    });
    double cpu = 0;
    std::thread audio([&] {
      float left[64], right[64];
      const double cpu0 = ThreadCpu();
      const uint64_t blocks = 10 * 48000 / 64;
      for (uint64_t k = 0; k < blocks; ++k) {
        SleepUntil(origin + k * 64 * 1000000000 / 48000);
        std::memset(left, 0, sizeof left);
        std::memset(right, 0, sizeof right);
        machine::synth::Pull(NowNs() - origin, 64, left, right);
      }
      cpu = ThreadCpu() - cpu0;
    });
    audio.join();
    done.store(true);
    sender.join();
    machine::synth::Close(0);
    pct = 100 * cpu / 10;
  }
  state.counters["cpu_pct"] = pct;
  fs::remove_all(dir);
}

BENCHMARK(BM_WavRenderFastClock)->ArgName("notes")->Arg(1)->Arg(0)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayerNone)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SynthAudioThread)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayerSynth)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
