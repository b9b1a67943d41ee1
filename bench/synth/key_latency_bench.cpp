// Key to sound in the editor through a desktop sound server: a private
// PulseAudio server (null sink "qvx" at 48 kHz, its own runtime folder,
// anonymous access) plays `qvxtrack --midi-out=synth`, which runs in a
// pseudo terminal (80 x 25, TERM=xterm-256color). The benchmark records the
// sink's monitor with a libpulse record stream of its own (1 ms fragments)
// and types a piano key into the editor; the time runs from the key's write
// to the terminal to the arrival of the first frame of the auditioned note
// (above -50 dBFS, after 50 ms of silence): the null sink renders each frame
// as it plays it and hands it to the monitor then, so this is key to sound
// plus at most the recorder's fragment. The next key once the note has been
// silent for 300 ms. One key first, not counted, so that the stream plays.
//
//   BM_KeyToSound   10 keys; counters p50_ms, max_ms.
//
// QVX_BENCH_SOUNDFONT names another soundfont, QVX_BENCH_QVXTRACK another
// editor (an older build, say). Skips itself where PulseAudio is not
// installed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/terminal_program.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kRate = 48000;
constexpr int kLoud = 104;  // -50 dBFS in 16-bit samples

pid_t Spawn(const std::vector<std::string>& args, const fs::path& dir, const fs::path& log) {
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

void Reap(pid_t pid) {
  if (pid <= 0) return;
  kill(-pid, SIGTERM);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// The monitor's frames as they come: when the first loud frame that came
// after Arm() and 50 ms of silence came, and when the last loud one did.
class Recorder {
 public:
  bool Open(std::string* why) {
    loop_ = pa_threaded_mainloop_new();
    pa_threaded_mainloop_start(loop_);
    pa_threaded_mainloop_lock(loop_);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "key latency bench");
    pa_context_set_state_callback(context_, [](pa_context*, void* me) {
      pa_threaded_mainloop_signal(static_cast<Recorder*>(me)->loop_, 0); }, this);
    bool ok = pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    while (ok && pa_context_get_state(context_) != PA_CONTEXT_READY) {
      ok = PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
      if (ok) pa_threaded_mainloop_wait(loop_);
    }
    if (ok) {
      const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 2};
      stream_ = pa_stream_new(context_, "monitor", &spec, nullptr);
      pa_stream_set_read_callback(stream_, [](pa_stream* s, size_t, void* me) {
        static_cast<Recorder*>(me)->Read(s); }, this);
      pa_buffer_attr attr{};
      attr.maxlength = static_cast<uint32_t>(-1);
      attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(1000, &spec));
      const auto flags = PA_STREAM_ADJUST_LATENCY;
      ok = pa_stream_connect_record(stream_, "qvx.monitor", &attr, flags) >= 0;
    }
    if (!ok) *why = pa_strerror(pa_context_errno(context_));
    pa_threaded_mainloop_unlock(loop_);
    return ok;
  }
  void Close() {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    if (stream_) pa_stream_disconnect(stream_);
    pa_context_disconnect(context_);
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    if (stream_) pa_stream_unref(stream_);
    pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }
  // Waits for the next onset.
  void Arm() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
    armed_at_ = Clock::now();
    onset_ = {};
  }
  // When the first loud frame after Arm() came, waiting up to 3 s; false if
  // none came.
  bool Onset(Clock::time_point* played) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(3), [&] { return !armed_; })) return false;
    *played = onset_;
    return true;
  }
  // Waits until the last loud frame came `quiet` ago (at most 5 s).
  void WaitForSilence(std::chrono::milliseconds quiet) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return heard_ - last_loud_ > quiet; });
  }

 private:
  static Clock::duration Frames(size_t n) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(n * 1000000000 / kRate));
  }
  void Read(pa_stream* s) {
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0) {
      const auto now = Clock::now();
      const size_t frames = bytes / 4;
      const auto* pcm = static_cast<const int16_t*>(data);
      std::lock_guard<std::mutex> lock(mutex_);
      for (size_t i = 0; data != nullptr && i < frames; ++i) {
        if (std::abs(pcm[2 * i]) < kLoud && std::abs(pcm[2 * i + 1]) < kLoud) continue;
        const auto arrived = now - Frames(frames - i);
        // An onset: arrived after the key, after 50 ms of silence.
        if (armed_ && arrived >= armed_at_ && arrived - last_loud_ >= std::chrono::milliseconds(50)) {
          armed_ = false;
          onset_ = arrived;
        }
        last_loud_ = arrived;
      }
      heard_ = now;
      changed_.notify_all();
      pa_stream_drop(s);
    }
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  Clock::time_point armed_at_, onset_, last_loud_, heard_;
};

// The private server, the recorder and the editor.
struct Setup {
  fs::path dir;
  pid_t server = -1, editor = -1;
  int term = -1;
  Recorder recorder;
  std::string Start();
  void Stop();
  // Reads the terminal until `marker` has been drawn (at most 10 s).
  bool Drawn(const std::string& marker);
};

std::string Setup::Start() {
  char name[] = "/tmp/qvx-key-latency-XXXXXX";
  if (mkdtemp(name) == nullptr) return "no temporary folder";
  dir = name;
  const fs::path socket = dir / "run" / "pulse" / "native";
  fs::create_directories(socket.parent_path());
  fs::create_directories(dir / "home");
  fs::permissions(dir / "run", fs::perms::owner_all);
  std::ofstream(dir / "default.pa") << "load-module module-null-sink sink_name=qvx rate=48000 channels=2\n"
                                    << "load-module module-native-protocol-unix auth-anonymous=1 socket="
                                    << socket.string() << "\nset-default-sink qvx\n";
  std::ofstream(dir / "qvxtrack.cfg", std::ios::binary).write("\x30\x03", 2);
  setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
  setenv("HOME", (dir / "home").c_str(), 1);
  setenv("PULSE_SERVER", ("unix:" + socket.string()).c_str(), 1);
  setenv("PULSE_SINK", "qvx", 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  server = Spawn({"pulseaudio", "-n", "--daemonize=no", "--system=false", "--exit-idle-time=-1", "--use-pid-file=no",
                  "-F", (dir / "default.pa").string(), "--log-target=stderr"},
                 dir, dir / "server.log");
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (!fs::exists(socket) && Clock::now() < end) usleep(10000);
  std::string why;
  if (!fs::exists(socket) || !recorder.Open(&why)) return "the PulseAudio server did not answer: " + why;
  const char* font = getenv("QVX_BENCH_SOUNDFONT");
  const std::string soundfont = std::string("--soundfont=") + (font ? font : "/usr/share/sounds/sf2/TimGM6mb.sf2");
  const char* other = getenv("QVX_BENCH_QVXTRACK");
  const std::string program = other ? other : QVX_BIN_DIR "/qvxtrack";
  editor = qvxtest::StartOnTerminal(program, {"--midi-out=synth", soundfont}, dir.string(), &term);
  if (editor < 0 || !Drawn("Octave")) return "the editor did not start";
  return "";
}

bool Setup::Drawn(const std::string& marker) {
  std::string seen;
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (seen.find(marker) == std::string::npos && Clock::now() < end) {
    pollfd p{term, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(term, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, static_cast<size_t>(n));
  }
  return seen.find(marker) != std::string::npos;
}

void Setup::Stop() {
  recorder.Close();
  Reap(editor);
  if (term >= 0) close(term);
  Reap(server);
  if (!dir.empty()) fs::remove_all(dir);
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_KeyToSound(benchmark::State& state) {
  if (system("command -v pulseaudio >/dev/null 2>&1") != 0) {
    state.SkipWithError("PulseAudio is not installed");
    return;
  }
  Setup s;
  const std::string why = s.Start();
  if (!why.empty()) {
    s.Stop();
    state.SkipWithError(why.c_str());
    return;
  }
  // The editor's screen is read all along, so that it never waits for the
  // terminal.
  std::atomic<bool> done{false};
  std::thread reader([&] {
    char buf[4096];
    while (!done.load()) {
      pollfd p{s.term, POLLIN, 0};
      if (poll(&p, 1, 50) > 0 && read(s.term, buf, sizeof buf) <= 0) break;
    }
  });
  const char keys[] = "zxcvbnm";
  std::vector<double> played;
  // One key; false when no sound came.
  auto key = [&](int i, bool counted) {
    s.recorder.Arm();
    const auto typed = Clock::now();
    (void)!write(s.term, &keys[i % 7], 1);
    Clock::time_point on;
    if (!s.recorder.Onset(&on)) return false;
    if (counted) {
      played.push_back(Ms(on - typed));
      state.SetIterationTime(played.back() / 1000);
    }
    s.recorder.WaitForSilence(std::chrono::milliseconds(300));
    return true;
  };
  bool sounded = key(0, false);
  int i = 1;
  for (auto _ : state) {
    if (!sounded || !(sounded = key(i++, true))) {
      state.SkipWithError("no sound after a key");
      break;
    }
  }
  done.store(true);
  reader.join();
  s.Stop();
  if (played.empty()) return;
  std::sort(played.begin(), played.end());
  state.counters["p50_ms"] = played[played.size() / 2];
  state.counters["max_ms"] = played.back();
}

}  // namespace

BENCHMARK(BM_KeyToSound)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
