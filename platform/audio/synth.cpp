// The built-in synthesizer: FluidSynth (libfluidsynth 2.3) with a General
// MIDI soundfont, for the outputs `synth` (a sound card) and `wav:PATH`.
//
// Both get complete messages of the MT-32 stream with their machine time
// and hand them, translated to General MIDI (mt32_gm.h; GM System On and a
// 12-semitone bender range first), to one synthesizer at 48 kHz with 32 voices
// (the MT-32 has 32 partials; it also bounds the CPU a dense song takes) and
// reverb but no chorus, as on the MT-32. FluidSynth renders in blocks of 64
// frames and starts a message's sound at the first block boundary at or after
// the frame it is applied at.
//
// Sound card. The audio drivers are tried in this order: FluidSynth's
// pulseaudio (which reaches PipeWire too), its alsa, SDL2's own audio device
// (FluidSynth's sdl2 driver has no callback of ours), and FluidSynth's jack
// only when a JACK server runs already (JACK_NO_START_SERVER=1 is set, so
// trying never starts one). Period 64 frames, 2 periods (3 and 4 where 2 do
// not open). Messages go from the thread holding the processor to the audio
// thread through a lock-free single-producer queue; neither thread ever waits
// for the other, and a full queue drops the message and counts it. The audio
// thread applies each message at the frame of its time, one audio period
// late: it maps machine time to frames from the earliest callback seen (a
// callback that comes late does not move the mapping; a stall of over 20 ms
// starts it afresh), so the sound keeps the ticks' spacing whatever the
// callbacks' wake-up jitter.
//
// WAV file. 48 kHz, 16-bit, stereo PCM. The synthesizer renders on the thread
// that sends, with the processor held: before each message it renders up to
// the frame of the message's time, floor(t * 48000 / 1e9) from the machine's
// boot (96 frames per 2 ms tick), so the same song on the same clock always
// gives the same bytes. The frames go through a 16 MB ring to a writer thread
// that writes the file; frames that find the ring full are lost and counted.
// At the end every note is switched off (sustain pedal up, all notes off, on
// all 16 channels) and the file is rendered on until no voice sounds and the
// reverb has died away (at most 4 s), then the header gets the sizes.
//
// FluidSynth's and ALSA's log lines never reach the terminal: errors while
// opening become the one line of the failure.
#include "platform/audio/synth.h"

#include <SDL2/SDL.h>
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fluidsynth.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/pc/clock.h"
#include "platform/audio/mt32_gm.h"
#include "platform/files/write_all.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 64;  // FluidSynth's block, and the audio period
constexpr const char* kDefaultSoundfont = "/usr/share/sounds/sf2/default-GM.sf2";

std::string soundfont;  // empty: the default
bool general_midi_input = false;

enum class Mode { kClosed, kAudio, kWav };
Mode mode = Mode::kClosed;
bool translate = true;
fluid_settings_t* settings = nullptr;
fluid_synth_t* synth = nullptr;
std::string description;
std::string notice;

// ---- FluidSynth's log ------------------------------------------------------

std::string open_log;  // the last error while opening

void KeepLog(int level, const char* message, void*) {
  if (level <= FLUID_ERR && message != nullptr) open_log = message;
}
void DropLog(int, const char*, void*) {}

void SetLog(fluid_log_function_t f) {
  for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level) fluid_set_log_function(level, f, nullptr);
}

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// ---- The synthesizer -------------------------------------------------------

void Apply(const uint8_t* m, size_t n) {
  if (n == 0) return;
  const int c = m[0] & 0x0F;
  const int a = n > 1 ? m[1] : 0;
  const int b = n > 2 ? m[2] : 0;
  switch (m[0] & 0xF0) {
    case 0x80:
      fluid_synth_noteoff(synth, c, a);
      break;
    case 0x90:
      if (b == 0)
        fluid_synth_noteoff(synth, c, a);
      else
        fluid_synth_noteon(synth, c, a, b);
      break;
    case 0xA0:
      fluid_synth_key_pressure(synth, c, a, b);
      break;
    case 0xB0:
      fluid_synth_cc(synth, c, a, b);
      break;
    case 0xC0:
      fluid_synth_program_change(synth, c, a);
      break;
    case 0xD0:
      fluid_synth_channel_pressure(synth, c, a);
      break;
    case 0xE0:
      fluid_synth_pitch_bend(synth, c, a | b << 7);
      break;
    default:
      if (m[0] == 0xF0 && n >= 2 && m[n - 1] == 0xF7)
        fluid_synth_sysex(synth, reinterpret_cast<const char*>(m + 1), static_cast<int>(n - 2), nullptr, nullptr,
                          nullptr, 0);
      break;
  }
}

void AllNotesOff() {
  for (int c = 0; c < 16; ++c) {
    fluid_synth_cc(synth, c, 64, 0);
    fluid_synth_all_notes_off(synth, c);
  }
}

void DeleteSynth() {
  if (synth) delete_fluid_synth(synth);
  if (settings) delete_fluid_settings(settings);
  synth = nullptr;
  settings = nullptr;
  SetLog(DropLog);
}

std::string SoundfontPath() { return soundfont.empty() ? kDefaultSoundfont : soundfont; }

// FluidSynth loads samples with OpenMP threads, which then spin on every
// core for a while; one thread does the loading as fast for a soundfont of a
// few MB and leaves the other cores alone. (libgomp comes with FluidSynth;
// without it there is nothing to set.)
void OneLoaderThread() {
  using SetThreads = void (*)(int);
  if (auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"))) set(1);
}

// Creates the synthesizer and loads the soundfont; on failure one line.
bool CreateSynth(std::string* error) {
  OneLoaderThread();
  translate = !general_midi_input;
  SetLog(KeepLog);
  open_log.clear();
  const std::string path = SoundfontPath();
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    *error = "no soundfont at " + path + " (" + std::strerror(errno) +
             "): install one (apt-get install timgm6mb-soundfont) or give --soundfont=PATH";
    SetLog(DropLog);
    return false;
  }
  settings = new_fluid_settings();
  fluid_settings_setnum(settings, "synth.sample-rate", kRate);
  fluid_settings_setint(settings, "synth.cpu-cores", 1);
  fluid_settings_setint(settings, "synth.threadsafe-api", 0);
  fluid_settings_setint(settings, "synth.polyphony", 32);
  fluid_settings_setnum(settings, "synth.gain", 0.8);
  fluid_settings_setint(settings, "synth.reverb.active", 1);
  fluid_settings_setint(settings, "synth.chorus.active", 0);  // the MT-32 has reverb only
  fluid_settings_setint(settings, "synth.lock-memory", 0);
  synth = settings ? new_fluid_synth(settings) : nullptr;
  if (!synth) {
    *error = "cannot start the built-in synthesizer: " + (open_log.empty() ? std::string("FluidSynth failed") : open_log);
    DeleteSynth();
    return false;
  }
  if (!fluid_is_soundfont(path.c_str())) {
    *error = "cannot load the soundfont " + path + ": not a SoundFont file (give another with --soundfont=PATH)";
    DeleteSynth();
    return false;
  }
  if (fluid_synth_sfload(synth, path.c_str(), 1) == FLUID_FAILED) {
    *error = "cannot load the soundfont " + path + ": " +
             (open_log.empty() ? std::string("not a SoundFont FluidSynth reads") : open_log) +
             " (give another with --soundfont=PATH)";
    DeleteSynth();
    return false;
  }
  machine::mt32gm::StartMessages([](const uint8_t* m, size_t n) { Apply(m, n); });
  description = "soundfont " + path;
  char real[PATH_MAX];
  if (realpath(path.c_str(), real) != nullptr && path != real) description += std::string(" (") + real + ")";
  return true;
}

// ---- Lock-free hand-over to the audio thread --------------------------------

struct Entry {
  uint64_t t_ns;
  uint8_t size;
  uint8_t data[3];
};
constexpr size_t kQueueSize = 8192;
Entry queue[kQueueSize];
std::atomic<size_t> queue_head{0};  // next to take (audio thread)
std::atomic<size_t> queue_tail{0};  // next to fill (processor holder)
std::atomic<uint64_t> queue_dropped{0};

void Push(uint64_t t_ns, const uint8_t* m, size_t n) {
  const size_t tail = queue_tail.load(std::memory_order_relaxed);
  if (tail - queue_head.load(std::memory_order_acquire) == kQueueSize) {
    queue_dropped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  Entry& e = queue[tail % kQueueSize];
  e.t_ns = t_ns;
  e.size = static_cast<uint8_t>(n);
  std::memcpy(e.data, m, n);
  queue_tail.store(tail + 1, std::memory_order_release);
}

// ---- Sound card ------------------------------------------------------------

// Audio thread state.
uint64_t frames_done = 0;
bool mapped = false;
int64_t frame0_ns = 0;  // machine time of frame 0 (earliest callback seen)
std::atomic<int> voices{0};
std::atomic<bool> quiet{true};  // the last callback's sound stayed below -60 dBFS

fluid_audio_driver_t* driver = nullptr;
SDL_AudioDeviceID sdl_device = 0;
bool sdl_started = false;
std::vector<float> sdl_left, sdl_right;

int64_t FrameOf(uint64_t t_ns) {
  return (static_cast<int64_t>(t_ns) - frame0_ns) * kRate / 1000000000;
}

// Renders `len` frames into `left` and `right` (zeroed), applying the
// messages due in each block first.
void Render(uint64_t now_ns, int len, float* left, float* right) {
  const auto now = static_cast<int64_t>(now_ns);
  const int64_t start_ns = now - static_cast<int64_t>(frames_done) * 1000000000 / kRate;
  if (!mapped || start_ns < frame0_ns || start_ns - frame0_ns > 20000000) {
    // The first callback, an earlier one than any before, or a stall.
    frame0_ns = start_ns;
    mapped = true;
  }
  const int64_t latency = len > kBlock ? len : kBlock;  // one period
  for (int done = 0; done < len;) {
    const int n = len - done < kBlock ? len - done : kBlock;
    const int64_t block_end = static_cast<int64_t>(frames_done) + done + n;
    for (;;) {
      const size_t head = queue_head.load(std::memory_order_relaxed);
      if (head == queue_tail.load(std::memory_order_acquire)) break;
      const Entry& e = queue[head % kQueueSize];
      if (FrameOf(e.t_ns) + latency >= block_end) break;
      Apply(e.data, e.size);
      queue_head.store(head + 1, std::memory_order_release);
    }
    float* out[2] = {left + done, right + done};
    float* fx[4] = {left + done, right + done, left + done, right + done};
    fluid_synth_process(synth, n, 4, fx, 2, out);
    done += n;
  }
  frames_done += static_cast<uint64_t>(len);
  voices.store(fluid_synth_get_active_voice_count(synth), std::memory_order_relaxed);
  float peak = 0.0f;
  for (int i = 0; i < len; ++i) peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
  quiet.store(peak < 0.001f, std::memory_order_relaxed);
}

int FluidCallback(void*, int len, int, float*[], int nout, float* out[]) {
  if (nout < 2) return FLUID_FAILED;
  Render(machine::ClockNs(), len, out[0], out[1]);
  return FLUID_OK;
}

void SdlCallback(void*, Uint8* stream, int bytes) {
  int len = bytes / static_cast<int>(2 * sizeof(float));
  auto* io = reinterpret_cast<float*>(stream);
  if (static_cast<size_t>(len) > sdl_left.size()) len = static_cast<int>(sdl_left.size());
  std::fill(sdl_left.begin(), sdl_left.begin() + len, 0.0f);
  std::fill(sdl_right.begin(), sdl_right.begin() + len, 0.0f);
  Render(machine::ClockNs(), len, sdl_left.data(), sdl_right.data());
  for (int i = 0; i < len; ++i) {
    io[2 * i] = sdl_left[static_cast<size_t>(i)];
    io[2 * i + 1] = sdl_right[static_cast<size_t>(i)];
  }
}

bool OpenSdl(std::string* why) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    *why = SDL_GetError();
    return false;
  }
  sdl_left.assign(16384, 0.0f);
  sdl_right.assign(16384, 0.0f);
  SDL_AudioSpec want{};
  SDL_AudioSpec have{};
  want.freq = kRate;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = 2 * kBlock;
  want.callback = SdlCallback;
  sdl_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (sdl_device == 0) {
    *why = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  SDL_PauseAudioDevice(sdl_device, 0);
  sdl_started = true;
  return true;
}

void CloseDriver() {
  if (driver) delete_fluid_audio_driver(driver);
  driver = nullptr;
  if (sdl_device != 0) SDL_CloseAudioDevice(sdl_device);
  sdl_device = 0;
  if (sdl_started) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  sdl_started = false;
}

// Tries the drivers in order; the name of the one that opened, or "".
std::string OpenDriver(std::string* tried) {
  setenv("JACK_NO_START_SERVER", "1", 1);
  snd_lib_error_set_handler(QuietAlsa);
  for (const char* name : {"pulseaudio", "alsa", "sdl2", "jack"}) {
    std::string why;
    if (std::strcmp(name, "sdl2") == 0) {
      if (OpenSdl(&why)) return name;
    } else {
      for (int periods = 2; periods <= 4 && !driver; ++periods) {
        open_log.clear();
        fluid_settings_setstr(settings, "audio.driver", name);
        fluid_settings_setint(settings, "audio.period-size", kBlock);
        fluid_settings_setint(settings, "audio.periods", periods);
        fluid_settings_setint(settings, "audio.jack.autoconnect", 1);  // to the system's playback ports
        driver = new_fluid_audio_driver2(settings, FluidCallback, nullptr);
        why = open_log;
      }
      if (driver) return name;
    }
    // The reason, without the library's preamble.
    const size_t colon = why.rfind(": ");
    if (colon != std::string::npos && colon + 2 < why.size()) why = why.substr(colon + 2);
    if (!why.empty() && why.back() == '.') why.pop_back();
    if (!tried->empty()) *tried += "; ";
    *tried += std::string(name) + ": " + (why.empty() ? "does not open" : why);
  }
  return "";
}

// ---- WAV file --------------------------------------------------------------

constexpr size_t kRingBytes = 16u << 20;
std::unique_ptr<uint8_t[]> ring;
std::atomic<size_t> ring_read{0};
std::atomic<size_t> ring_write{0};
std::atomic<bool> writer_stop{false};
std::thread writer;
std::atomic<int> wav_fd{-1};
std::atomic<uint64_t> wav_written{0};  // data bytes in the file
std::atomic<bool> wav_failed{false};
int wav_errno = 0;
uint64_t frames_rendered = 0;  // processor holder only
uint64_t frames_lost = 0;
std::string wav_path;

void PutLe(uint8_t* p, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void WavHeader(uint8_t h[44], uint64_t data_bytes) {
  const uint32_t data = data_bytes > 0xFFFFFFFFu - 36 ? 0xFFFFFFFFu - 36 : static_cast<uint32_t>(data_bytes);
  std::memcpy(h, "RIFF", 4);
  PutLe(h + 4, 36 + data, 4);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  PutLe(h + 16, 16, 4);
  PutLe(h + 20, 1, 2);  // PCM
  PutLe(h + 22, 2, 2);  // stereo
  PutLe(h + 24, kRate, 4);
  PutLe(h + 28, kRate * 4, 4);
  PutLe(h + 32, 4, 2);
  PutLe(h + 34, 16, 2);
  std::memcpy(h + 36, "data", 4);
  PutLe(h + 40, data, 4);
}

void WriterThread() {
  const int fd = wav_fd.load();
  for (;;) {
    const bool stopping = writer_stop.load(std::memory_order_acquire);
    const size_t r = ring_read.load(std::memory_order_relaxed);
    const size_t w = ring_write.load(std::memory_order_acquire);
    if (r == w) {
      if (stopping) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    size_t n = w - r;
    const size_t at = r % kRingBytes;
    if (n > kRingBytes - at) n = kRingBytes - at;
    if (!wav_failed.load(std::memory_order_relaxed)) {
      const uint64_t done = wav_written.load(std::memory_order_relaxed);
      if (machine::WriteAllAt(fd, ring.get() + at, n, static_cast<off_t>(44 + done))) {
        wav_written.store(done + n, std::memory_order_release);
      } else {
        wav_errno = errno;
        wav_failed.store(true);
      }
    }
    ring_read.store(r + n, std::memory_order_release);
  }
}

void RingPut(const uint8_t* p, size_t n) {
  const size_t w = ring_write.load(std::memory_order_relaxed);
  if (kRingBytes - (w - ring_read.load(std::memory_order_acquire)) < n) {
    frames_lost += n / 4;
    return;
  }
  const size_t at = w % kRingBytes;
  const size_t first = n < kRingBytes - at ? n : kRingBytes - at;
  std::memcpy(ring.get() + at, p, first);
  std::memcpy(ring.get(), p + first, n - first);
  ring_write.store(w + n, std::memory_order_release);
}

int16_t Sample(float x) {
  const float s = x * 32767.0f;
  if (s >= 32767.0f) return 32767;
  if (s <= -32768.0f) return -32768;
  return static_cast<int16_t>(std::lrintf(s));
}

// Renders `frames` frames into the file; true when all of them were silent.
bool RenderWav(uint64_t frames) {
  constexpr int kChunk = 1024;
  float left[kChunk];
  float right[kChunk];
  uint8_t pcm[kChunk * 4];
  bool silent = true;
  while (frames > 0) {
    const int n = frames < kChunk ? static_cast<int>(frames) : kChunk;
    std::memset(left, 0, sizeof left);
    std::memset(right, 0, sizeof right);
    float* out[2] = {left, right};
    float* fx[4] = {left, right, left, right};
    fluid_synth_process(synth, n, 4, fx, 2, out);
    for (int i = 0; i < n; ++i) {
      const auto l = static_cast<uint16_t>(Sample(left[i]));
      const auto r = static_cast<uint16_t>(Sample(right[i]));
      if (l != 0 || r != 0) silent = false;
      pcm[4 * i] = static_cast<uint8_t>(l);
      pcm[4 * i + 1] = static_cast<uint8_t>(l >> 8);
      pcm[4 * i + 2] = static_cast<uint8_t>(r);
      pcm[4 * i + 3] = static_cast<uint8_t>(r >> 8);
    }
    RingPut(pcm, static_cast<size_t>(n) * 4);
    frames_rendered += static_cast<uint64_t>(n);
    frames -= static_cast<uint64_t>(n);
  }
  return silent;
}

uint64_t WavFrameOf(uint64_t t_ns) {
  return t_ns / 1000000000u * kRate + t_ns % 1000000000u * kRate / 1000000000u;
}

bool CloseWav(uint64_t t_ns) {
  const uint64_t end = WavFrameOf(t_ns);
  if (end > frames_rendered) RenderWav(end - frames_rendered);
  AllNotesOff();
  // The release, then the reverb's tail, at most 4 s.
  for (int blocks = 0; blocks < 4 * kRate / kBlock; ++blocks) {
    const bool silent = RenderWav(kBlock);
    if (silent && fluid_synth_get_active_voice_count(synth) == 0) break;
  }
  writer_stop.store(true, std::memory_order_release);
  if (writer.joinable()) writer.join();
  const int fd = wav_fd.exchange(-1);
  uint8_t h[44];
  WavHeader(h, wav_written.load());
  if (!machine::WriteAllAt(fd, h, sizeof h, 0) && !wav_failed.load()) {
    wav_errno = errno;
    wav_failed.store(true);
  }
  if (fsync(fd) != 0 && errno != EINVAL && !wav_failed.load()) {
    wav_errno = errno;
    wav_failed.store(true);
  }
  close(fd);
  if (wav_failed.load())
    notice = "the WAV file " + wav_path + " is incomplete: " + std::strerror(wav_errno);
  else if (frames_lost > 0)
    notice = "the WAV file " + wav_path + " misses " + std::to_string(frames_lost * 1000 / kRate) +
             " ms: the disk did not keep up";
  ring.reset();
  return !wav_failed.load();
}

}  // namespace

namespace machine::synth {

void SetSoundfont(const std::string& path) { soundfont = path; }
const char* DefaultSoundfont() { return kDefaultSoundfont; }
void SetGeneralMidiInput(bool on) { general_midi_input = on; }

namespace {

bool OpenForAudio(std::string* error) {
  Close(0);
  if (!CreateSynth(error)) return false;
  queue_head.store(0);
  queue_tail.store(0);
  queue_dropped.store(0);
  frames_done = 0;
  mapped = false;
  voices.store(0);
  return true;
}

}  // namespace

bool OpenForPull(std::string* error) {
  if (!OpenForAudio(error)) return false;
  SetLog(DropLog);
  description = "the built-in synthesizer without a sound card, " + description;
  mode = Mode::kAudio;
  return true;
}

void Pull(uint64_t now_ns, int frames, float* left, float* right) {
  if (mode == Mode::kAudio) Render(now_ns, frames, left, right);
}

bool OpenAudio(std::string* error) {
  if (!OpenForAudio(error)) return false;
  std::string tried;
  const std::string name = OpenDriver(&tried);
  if (name.empty()) {
    *error = "no audio output for the built-in synthesizer (" + tried + ")";
    DeleteSynth();
    return false;
  }
  SetLog(DropLog);
  description = "the built-in synthesizer through " + name + ", " + description;
  mode = Mode::kAudio;
  return true;
}

bool OpenWav(const std::string& path, std::string* error) {
  Close(0);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = "cannot create the WAV file " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!CreateSynth(error)) {
    close(fd);
    unlink(path.c_str());
    return false;
  }
  SetLog(DropLog);
  uint8_t h[44];
  WavHeader(h, 0);
  if (!machine::WriteAllAt(fd, h, sizeof h, 0)) {
    *error = "cannot write the WAV file " + path + ": " + std::strerror(errno);
    close(fd);
    DeleteSynth();
    return false;
  }
  wav_path = path;
  ring.reset(new uint8_t[kRingBytes]);
  ring_read.store(0);
  ring_write.store(0);
  wav_written.store(0);
  wav_failed.store(false);
  wav_errno = 0;
  frames_rendered = 0;
  frames_lost = 0;
  writer_stop.store(false);
  wav_fd.store(fd);
  writer = std::thread(WriterThread);
  description = "the built-in synthesizer into " + path + " (48 kHz, 16-bit stereo), " + description;
  mode = Mode::kWav;
  return true;
}

void Message(uint64_t t_ns, const uint8_t* msg, size_t size) {
  if (mode == Mode::kClosed) return;
  uint8_t gm[3];
  const uint8_t* m = msg;
  size_t n = size;
  if (translate) {
    n = mt32gm::Translate(msg, size, gm);
    m = gm;
  } else if (n > 3) {
    return;  // system exclusive: not passed on
  }
  if (n == 0) return;
  if (mode == Mode::kAudio) {
    Push(t_ns, m, n);
    return;
  }
  const uint64_t frame = WavFrameOf(t_ns);
  if (frame > frames_rendered) RenderWav(frame - frames_rendered);
  Apply(m, n);
}

bool Close(uint64_t t_ns) {
  bool ok = true;
  switch (mode) {
    case Mode::kClosed:
      return true;
    case Mode::kAudio: {
      // Every note off, and their release and the reverb's tail heard down
      // to -60 dBFS (at most 2 s) before the sound stops.
      const uint64_t now = machine::ClockNs();
      for (uint8_t c = 0; c < 16; ++c) {
        const uint8_t pedal[3] = {static_cast<uint8_t>(0xB0 | c), 64, 0};
        const uint8_t off[3] = {static_cast<uint8_t>(0xB0 | c), 123, 0};
        Push(now, pedal, 3);
        Push(now, off, 3);
      }
      for (int i = 0; i < 1000 && (driver || sdl_device != 0); ++i) {
        if (queue_head.load() == queue_tail.load() && voices.load() == 0 && quiet.load()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      CloseDriver();
      const uint64_t dropped = queue_dropped.load();
      if (dropped > 0)
        notice = "the built-in synthesizer missed " + std::to_string(dropped) + " MIDI messages (its queue was full)";
      break;
    }
    case Mode::kWav:
      ok = CloseWav(t_ns);
      break;
  }
  DeleteSynth();
  description.clear();
  mode = Mode::kClosed;
  return ok;
}

void EmergencyClose() {
  const int fd = wav_fd.exchange(-1);
  if (fd < 0) return;
  uint8_t h[44];
  WavHeader(h, wav_written.load());
  (void)machine::WriteAllAt(fd, h, sizeof h, 0);
  (void)fsync(fd);
}

std::string Description() { return description; }

std::string TakeNotice() {
  std::string n;
  n.swap(notice);
  return n;
}

}  // namespace machine::synth
