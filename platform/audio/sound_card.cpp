// The sound card (sound_card.h).
//
// Drivers, in this order: our PulseAudio stream (pulse_stream.h; PipeWire
// answers it through pipewire-pulse), FluidSynth's alsa, SDL2's own audio
// device (FluidSynth's sdl2 driver has no callback of ours), and
// FluidSynth's jack only when a JACK server runs already
// (JACK_NO_START_SERVER=1 is set, so trying never starts one). The
// PulseAudio stream's buffer is what the server grants for a target of
// 25 ms; FluidSynth's drivers get periods of 512 frames (10.7 ms), 2 of them
// (3 and 4 where 2 do not open); SDL gets 512 frames and renders what it asks
// for. Every driver's audio thread runs at real-time priority where the
// system grants it.
//
// Timing: messages go from the thread holding the processor to the audio
// thread through a lock-free single-producer queue; neither thread ever
// waits for the other, and a full queue drops the message and counts it. The
// audio thread applies each message at the frame of its time plus one fixed
// latency (a request and a half for PulseAudio, else the driver's period:
// the most a callback renders at once beyond its own lateness, so the
// messages of a block have all arrived when it is rendered): it maps
// machine time to frames from the first callback, so the sound keeps the
// ticks' spacing whatever the callbacks' wake-up jitter or the buffer's
// size; the buffer changes the delay, never the rhythm. The mapping moves a
// block later when a callback comes earlier than that latency allows, and
// back to the machine's time when the stream lost time (an underrun that
// the server made up by playing on later): the latency stays what it was,
// it never grows.
#include "platform/audio/sound_card.h"

#include <SDL2/SDL.h>
#include <alsa/asoundlib.h>
#include <fluidsynth.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/pulse_stream.h"
#include "platform/audio/synth_engine.h"
#include "platform/pc/clock.h"

namespace machine::synth::card {
namespace {

using engine::kBlock;
using engine::kRate;
constexpr int kPeriod = 512;
constexpr size_t kQueueSize = 8192;
constexpr int kWindow = 64;  // callbacks (a third of a second at 5 ms)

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
  int64_t origin = 0;        // the machine's frame (machine time * 48 kHz) of the stream's frame 0
  int latency = kPeriod;     // frames
  int window = 0;            // callbacks seen since the window began
  int64_t window_least = 0;  // the earliest callback's origin in the window
  int64_t usual = 0;         // the least of window_least - origin so far
  bool usual_known = false;
  std::atomic<int> voices{0};
  std::atomic<bool> quiet{true};  // the last callback's sound stayed below -60 dBFS
  // Drivers.
  fluid_audio_driver_t* driver = nullptr;
  SDL_AudioDeviceID sdl_device = 0;
  bool sdl_started = false;
  std::vector<float> sdl_left, sdl_right;
};
State state;

void Reset(int latency) {
  state.head.store(0);
  state.tail.store(0);
  state.dropped.store(0);
  state.frames_done = 0;
  state.mapped = false;
  state.origin = 0;
  state.latency = latency;
  state.window = 0;
  state.usual_known = false;
  state.voices.store(0);
  state.quiet.store(true);
}

// The machine's frame at time `t_ns`, as the WAV file counts them.
int64_t MachineFrame(uint64_t t_ns) {
  return static_cast<int64_t>(t_ns / 1000000000u * kRate + t_ns % 1000000000u * kRate / 1000000000u);
}

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// Maps the machine's frames to the stream's for a callback at `now_ns` that
// renders `len` frames. Afresh at the first callback, and for a callback so
// early (by more than the latency's slack beyond `len`, and the frame that
// rounding takes) that a message due in its last frame might not have come
// yet. The earliest callback of every kWindow gives the stream's usual
// lead; when even the earliest of one came a block or more later than that,
// the stream lost that time (an underrun, which the server made up by
// playing on later), and the mapping moves by it, in whole blocks, so that
// the sound keeps the machine's time.
void Map(uint64_t now_ns, int len) {
  const int64_t base = MachineFrame(now_ns) - static_cast<int64_t>(state.frames_done);
  if (!state.mapped || base < state.origin + len - state.latency - 1) {
    state.origin = base - ((base - state.latency) % kBlock + kBlock) % kBlock;
    state.mapped = true;
    state.window = 0;
    state.usual_known = false;
    return;
  }
  state.window_least = state.window == 0 ? base : std::min(state.window_least, base);
  if (++state.window < kWindow) return;
  state.window = 0;
  const int64_t lead = state.window_least - state.origin;
  if (!state.usual_known || lead < state.usual) {
    state.usual = lead;
    state.usual_known = true;
  } else if (lead - state.usual >= kBlock) {
    state.origin += (lead - state.usual) / kBlock * kBlock;
  }
}

// Renders `len` frames into `left` and `right` (zeroed) in FluidSynth's
// blocks, applying before each the messages due at its first frame.
void Render(uint64_t now_ns, int len, float* left, float* right) {
  Map(now_ns, len);
  const int64_t shift = state.latency - state.origin;
  for (int done = 0; done < len;) {
    const int64_t at = static_cast<int64_t>(state.frames_done) + done;
    const int n = std::min(len - done, kBlock - static_cast<int>(at % kBlock));
    for (;;) {
      const size_t head = state.head.load(std::memory_order_relaxed);
      if (head == state.tail.load(std::memory_order_acquire)) break;
      const Entry& e = state.queue[head % kQueueSize];
      if (MachineFrame(e.t_ns) + shift > at) break;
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

int FluidCallback(void*, int len, int, float*[], int nout, float* out[]) {
  if (nout < 2) return FLUID_FAILED;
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
  Reset(std::max<int>(have.samples, kBlock));
  SDL_PauseAudioDevice(state.sdl_device, 0);
  state.sdl_started = true;
  return true;
}

void PulseUnderrun() { state.window = 0; }

bool OpenPulse(std::string* why) {
  pulse::Granted granted;
  if (!pulse::Open(Render, PulseUnderrun, &granted, why)) return false;
  // A request and a half: the messages of a request have all arrived even
  // when the server asks for it up to half a request earlier than for the
  // first (its own threads' wake-ups move its requests).
  const int latency = (std::max(granted.request_frames, 1) * 3 / 2 + kBlock - 1) / kBlock * kBlock;
  Reset(latency);
  pulse::Start();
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
    Reset(kPeriod);
    state.driver = new_fluid_audio_driver2(s, FluidCallback, nullptr);
    *why = engine::TakeLog();
  }
  return state.driver != nullptr;
}

void CloseDriver() {
  pulse::Close();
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
    const bool open = std::strcmp(name, "pulseaudio") == 0 ? OpenPulse(&why)
                      : std::strcmp(name, "sdl2") == 0     ? OpenSdl(&why)
                                                           : OpenFluid(name, &why);
    if (open) return name;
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

void OpenForPull() { Reset(kBlock); }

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
  for (int i = 0; i < 1000 && (state.driver || state.sdl_device != 0 || pulse::IsOpen()); ++i) {
    if (state.head.load() == state.tail.load() && state.voices.load() == 0 && state.quiet.load()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  CloseDriver();
  return state.dropped.load();
}

}  // namespace machine::synth::card
