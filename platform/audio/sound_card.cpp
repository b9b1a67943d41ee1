// The sound card (sound_card.h).
//
// Drivers, in this order: FluidSynth's pulseaudio (which reaches PipeWire
// too), its alsa, SDL2's own audio device (FluidSynth's sdl2 driver has no
// callback of ours), and FluidSynth's jack only when a JACK server runs
// already (JACK_NO_START_SERVER=1 is set, so trying never starts one).
// Buffer: periods of 512 frames (10.7 ms), 2 of them (3 and 4 where 2 do
// not open); a desktop sound server keeps such a stream fed on a busy machine,
// where 64-frame periods left gaps. SDL gets 512 frames and renders what it
// asks for. The audio thread runs at FluidSynth's real-time priority where
// the system grants it.
//
// Timing: messages go from the thread holding the processor to the audio
// thread through a lock-free single-producer queue; neither thread ever
// waits for the other, and a full queue drops the message and counts it. The
// audio thread applies each message at the frame of its time plus one fixed
// latency, the driver's period (the most a callback renders at once, so the
// messages of a block have all arrived when it is rendered): it maps machine
// time to frames from the earliest callback seen, so the sound keeps the
// ticks' spacing whatever the callbacks' wake-up jitter or the buffer's
// size. A callback that comes more than the buffer and 20 ms late (an
// underrun that the driver made up by starting again later) starts the
// mapping afresh: the latency stays what it was, it never grows.
#include "platform/audio/sound_card.h"

#include <SDL2/SDL.h>
#include <alsa/asoundlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <fluidsynth.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/synth_engine.h"
#include "platform/pc/clock.h"

namespace machine::synth::card {
namespace {

using engine::kBlock;
using engine::kRate;
constexpr int kPeriod = 512;
constexpr size_t kQueueSize = 8192;

struct Entry {
  uint64_t t_ns;
  uint8_t size;
  uint8_t data[3];
};

struct State {
  Entry queue[kQueueSize];
  std::atomic<size_t> head{0};  // next to take (audio thread)
  std::atomic<size_t> tail{0};  // next to fill (processor holder)
  std::atomic<uint64_t> dropped{0};
  // Audio thread.
  uint64_t frames_done = 0;
  bool mapped = false;
  int64_t frame0_ns = 0;  // machine time of frame 0 (earliest callback seen)
  int latency = kPeriod;  // frames
  int64_t stall_ns = 0;   // lateness that starts the mapping afresh
  std::atomic<int> voices{0};
  std::atomic<bool> quiet{true};  // the last callback's sound stayed below -60 dBFS
  bool raised = false;            // the mainloop thread's scheduling (audio thread)
  // Drivers.
  fluid_audio_driver_t* driver = nullptr;
  SDL_AudioDeviceID sdl_device = 0;
  bool sdl_started = false;
  std::vector<float> sdl_left, sdl_right;
};
State state;

void Reset(int latency, int buffer) {
  state.head.store(0);
  state.tail.store(0);
  state.dropped.store(0);
  state.frames_done = 0;
  state.mapped = false;
  state.frame0_ns = 0;
  state.latency = latency;
  state.stall_ns = static_cast<int64_t>(buffer) * 1000000000 / kRate + 20000000;
  state.voices.store(0);
  state.quiet.store(true);
  state.raised = false;
}

int64_t FrameOf(uint64_t t_ns) { return (static_cast<int64_t>(t_ns) - state.frame0_ns) * kRate / 1000000000; }

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// Renders `len` frames into `left` and `right` (zeroed), applying the
// messages due in each block first.
void Render(uint64_t now_ns, int len, float* left, float* right) {
  const auto now = static_cast<int64_t>(now_ns);
  const int64_t start_ns = now - static_cast<int64_t>(state.frames_done) * 1000000000 / kRate;
  if (!state.mapped || start_ns < state.frame0_ns || start_ns - state.frame0_ns > state.stall_ns) {
    // The first callback, an earlier one than any before, or an underrun.
    state.frame0_ns = start_ns;
    state.mapped = true;
  }
  const int64_t latency = std::max(len, state.latency);
  for (int done = 0; done < len;) {
    const int n = std::min(len - done, kBlock);
    const int64_t block_end = static_cast<int64_t>(state.frames_done) + done + n;
    for (;;) {
      const size_t head = state.head.load(std::memory_order_relaxed);
      if (head == state.tail.load(std::memory_order_acquire)) break;
      const Entry& e = state.queue[head % kQueueSize];
      if (FrameOf(e.t_ns) + latency >= block_end) break;
      engine::Apply(e.data, e.size);
      state.head.store(head + 1, std::memory_order_release);
    }
    engine::Process(n, left + done, right + done);
    done += n;
  }
  state.frames_done += static_cast<uint64_t>(len);
  state.voices.store(engine::ActiveVoices(), std::memory_order_relaxed);
  float peak = 0.0f;
  for (int i = 0; i < len; ++i) peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
  state.quiet.store(peak < 0.001f, std::memory_order_relaxed);
}

// FluidSynth's pulseaudio driver writes through libpulse's simple API, which
// hands the frames to the server from a mainloop thread of its own
// ("threaded-ml"), at normal priority: on a busy machine that thread, not
// the audio thread, starves the stream. It gets the audio thread's
// scheduling, once, from the audio thread (where that is real-time).
void RaiseMainloopThread() {
  int policy = SCHED_OTHER;
  sched_param param{};
  if (pthread_getschedparam(pthread_self(), &policy, &param) != 0 || policy == SCHED_OTHER) return;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return;
  while (const dirent* e = readdir(tasks)) {
    const std::string comm = "/proc/self/task/" + std::string(e->d_name) + "/comm";
    char name[32] = {0};
    const int fd = open(comm.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const ssize_t n = read(fd, name, sizeof name - 1);
    close(fd);
    if (n > 0 && std::strncmp(name, "threaded-ml", 11) == 0)
      (void)sched_setscheduler(static_cast<pid_t>(std::atoi(e->d_name)), policy, &param);
  }
  closedir(tasks);
}

int FluidCallback(void*, int len, int, float*[], int nout, float* out[]) {
  if (nout < 2) return FLUID_FAILED;
  if (!state.raised) {
    state.raised = true;
    RaiseMainloopThread();
  }
  Render(ClockNs(), len, out[0], out[1]);
  return FLUID_OK;
}

void SdlCallback(void*, Uint8* stream, int bytes) {
  auto* io = reinterpret_cast<float*>(stream);
  int len = bytes / static_cast<int>(2 * sizeof(float));
  len = std::min(len, static_cast<int>(state.sdl_left.size()));
  std::fill(state.sdl_left.begin(), state.sdl_left.begin() + len, 0.0f);
  std::fill(state.sdl_right.begin(), state.sdl_right.begin() + len, 0.0f);
  Render(ClockNs(), len, state.sdl_left.data(), state.sdl_right.data());
  for (int i = 0; i < len; ++i) {
    io[2 * i] = state.sdl_left[static_cast<size_t>(i)];
    io[2 * i + 1] = state.sdl_right[static_cast<size_t>(i)];
  }
}

// SDL's audio says only "No such file or directory" where no device or
// server answered.
std::string SdlReason() {
  std::string why = SDL_GetError();
  if (why == "No such file or directory" || why.empty()) why = "no audio device or sound server answered (SDL: " + why + ")";
  return why;
}

bool OpenSdl(std::string* why) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    *why = SdlReason();
    return false;
  }
  state.sdl_left.assign(16384, 0.0f);
  state.sdl_right.assign(16384, 0.0f);
  SDL_AudioSpec want{};
  SDL_AudioSpec have{};
  want.freq = kRate;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = kPeriod;
  want.callback = SdlCallback;
  state.sdl_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (state.sdl_device == 0) {
    *why = SdlReason();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  Reset(std::max<int>(have.samples, kBlock), 2 * std::max<int>(have.samples, kBlock));
  SDL_PauseAudioDevice(state.sdl_device, 0);
  state.sdl_started = true;
  return true;
}

bool OpenFluid(const char* name, std::string* why) {
  fluid_settings_t* s = engine::Settings();
  for (int periods = 2; periods <= 4 && !state.driver; ++periods) {
    (void)engine::TakeLog();
    fluid_settings_setstr(s, "audio.driver", name);
    fluid_settings_setint(s, "audio.period-size", kPeriod);
    fluid_settings_setint(s, "audio.periods", periods);
    fluid_settings_setint(s, "audio.jack.autoconnect", 1);  // to the system's playback ports
    Reset(kPeriod, kPeriod * periods);
    state.driver = new_fluid_audio_driver2(s, FluidCallback, nullptr);
    *why = engine::TakeLog();
  }
  return state.driver != nullptr;
}

void CloseDriver() {
  if (state.driver) delete_fluid_audio_driver(state.driver);
  state.driver = nullptr;
  if (state.sdl_device != 0) SDL_CloseAudioDevice(state.sdl_device);
  state.sdl_device = 0;
  if (state.sdl_started) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  state.sdl_started = false;
}

}  // namespace

std::string Open(std::string* tried) {
  setenv("JACK_NO_START_SERVER", "1", 1);
  snd_lib_error_set_handler(QuietAlsa);
  for (const char* name : {"pulseaudio", "alsa", "sdl2", "jack"}) {
    std::string why;
    if (std::strcmp(name, "sdl2") == 0 ? OpenSdl(&why) : OpenFluid(name, &why)) return name;
    // The reason, without the library's preamble.
    const size_t colon = why.rfind(": ");
    if (colon != std::string::npos && colon + 2 < why.size() && why.find("(SDL: ") == std::string::npos)
      why = why.substr(colon + 2);
    if (!why.empty() && why.back() == '.') why.pop_back();
    if (!tried->empty()) *tried += "; ";
    *tried += std::string(name) + ": " + (why.empty() ? "does not open" : why);
  }
  return "";
}

void OpenForPull() { Reset(kBlock, 2 * kBlock); }

void Pull(uint64_t now_ns, int frames, float* left, float* right) { Render(now_ns, frames, left, right); }

int LatencyFrames() { return state.latency; }

void Push(uint64_t t_ns, const uint8_t* m, size_t n) {
  const size_t tail = state.tail.load(std::memory_order_relaxed);
  if (tail - state.head.load(std::memory_order_acquire) == kQueueSize) {
    state.dropped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  Entry& e = state.queue[tail % kQueueSize];
  e.t_ns = t_ns;
  e.size = static_cast<uint8_t>(n);
  std::memcpy(e.data, m, n);
  state.tail.store(tail + 1, std::memory_order_release);
}

uint64_t Close() {
  const uint64_t now = ClockNs();
  for (uint8_t c = 0; c < 16; ++c) {
    const uint8_t pedal[3] = {static_cast<uint8_t>(0xB0 | c), 64, 0};
    const uint8_t off[3] = {static_cast<uint8_t>(0xB0 | c), 123, 0};
    Push(now, pedal, 3);
    Push(now, off, 3);
  }
  for (int i = 0; i < 1000 && (state.driver || state.sdl_device != 0); ++i) {
    if (state.head.load() == state.tail.load() && state.voices.load() == 0 && state.quiet.load()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  CloseDriver();
  return state.dropped.load();
}

}  // namespace machine::synth::card
