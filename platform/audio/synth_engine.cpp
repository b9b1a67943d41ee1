// The synthesizer: FluidSynth (libfluidsynth 2.3) with a General MIDI
// soundfont at 48 kHz, 32 voices (the MT-32 has 32 partials; it also bounds
// the CPU a dense song takes), reverb but no chorus, as on the MT-32.
// FluidSynth renders in blocks of 64 frames and starts a message's sound at
// the first block boundary at or after the frame it is applied at.
//
// Level: FluidSynth's gain 0.8 keeps the demo songs near -16 LUFS; a peak
// limiter after it (instant attack, 50 ms release, ceiling -0.5 dBFS) keeps a
// loud tutti from clipping and leaves anything below the ceiling untouched.
//
// Logs: FluidSynth's and GLib's (libinstpatch, which FluidSynth reads some
// soundfonts with) never reach the terminal. While opening, FluidSynth's
// first error is kept: it says most (a damaged soundfont gets "file size
// mismatch" before the closing "Failed to load SoundFont").
#include "platform/audio/synth_engine.h"

#include <dlfcn.h>
#include <fluidsynth.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/audio/mt32_gm.h"

namespace machine::synth::engine {
namespace {

constexpr float kCeiling = 0.944f;  // -0.5 dBFS
constexpr double kReleaseSeconds = 0.05;

struct State {
  std::string soundfont;  // empty: the default
  bool general_midi_input = false;
  bool translate = true;
  fluid_settings_t* settings = nullptr;
  fluid_synth_t* synth = nullptr;
  std::string description;
  std::string log;  // the first error while opening
  float limit_gain = 1.0f;
};
State state;

void KeepLog(int level, const char* message, void*) {
  if (level <= FLUID_ERR && message != nullptr && state.log.empty()) state.log = message;
}
void DropLog(int, const char*, void*) {}

void SetLog(fluid_log_function_t f) {
  for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level) fluid_set_log_function(level, f, nullptr);
}

// GLib's default handler prints CRITICAL and WARNING lines on stderr; the
// one here drops them (GLib comes with FluidSynth; without it there is
// nothing to set).
void QuietGlib() {
  using Handler = void (*)(const char*, int, const char*, void*);
  using SetDefault = Handler (*)(Handler, void*);
  static bool done = false;
  if (done) return;
  done = true;
  if (auto set = reinterpret_cast<SetDefault>(dlsym(RTLD_DEFAULT, "g_log_set_default_handler")))
    set([](const char*, int, const char*, void*) {}, nullptr);
}

// FluidSynth loads samples with OpenMP threads, which then spin on every
// core for a while; one thread does the loading as fast for a soundfont of a
// few MB and leaves the other cores alone. (libgomp comes with FluidSynth;
// without it there is nothing to set.)
void OneLoaderThread() {
  using SetThreads = void (*)(int);
  if (auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"))) set(1);
}

std::string SoundfontPath() { return state.soundfont.empty() ? kDefaultSoundfont : state.soundfont; }

bool Fail(std::string* error, std::string text) {
  *error = std::move(text);
  Destroy();
  return false;
}

}  // namespace

void SetSoundfont(const std::string& path) { state.soundfont = path; }
void SetGeneralMidiInput(bool on) { state.general_midi_input = on; }
bool Translates() { return state.translate; }
bool Created() { return state.synth != nullptr; }
fluid_settings_t* Settings() { return state.settings; }
std::string Description() { return state.description; }

std::string TakeLog() {
  std::string log;
  log.swap(state.log);
  return log;
}

void Quiet() { SetLog(DropLog); }

bool Create(std::string* error) {
  Destroy();
  OneLoaderThread();
  QuietGlib();
  state.translate = !state.general_midi_input;
  state.limit_gain = 1.0f;
  SetLog(KeepLog);
  state.log.clear();
  const std::string path = SoundfontPath();
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    return Fail(error, "no soundfont at " + path + " (" + std::strerror(errno) +
                           "): install one (apt-get install timgm6mb-soundfont) or give --soundfont=PATH");
  state.settings = new_fluid_settings();
  fluid_settings_t* s = state.settings;
  fluid_settings_setnum(s, "synth.sample-rate", kRate);
  fluid_settings_setint(s, "synth.cpu-cores", 1);
  fluid_settings_setint(s, "synth.threadsafe-api", 0);
  fluid_settings_setint(s, "synth.polyphony", 32);
  fluid_settings_setnum(s, "synth.gain", 0.8);
  fluid_settings_setint(s, "synth.reverb.active", 1);
  fluid_settings_setint(s, "synth.chorus.active", 0);  // the MT-32 has reverb only
  fluid_settings_setint(s, "synth.lock-memory", 0);
  state.synth = s ? new_fluid_synth(s) : nullptr;
  if (!state.synth)
    return Fail(error, "cannot start the built-in synthesizer: " + (state.log.empty() ? "FluidSynth failed" : state.log));
  if (!fluid_is_soundfont(path.c_str()))
    return Fail(error, "cannot load the soundfont " + path + ": not a SoundFont file (give another with --soundfont=PATH)");
  if (fluid_synth_sfload(state.synth, path.c_str(), 1) == FLUID_FAILED)
    return Fail(error, "cannot load the soundfont " + path + ": " +
                           (state.log.empty() ? std::string("not a SoundFont FluidSynth reads") : state.log) +
                           " (give another with --soundfont=PATH)");
  state.log.clear();
  machine::mt32gm::StartTranslation();
  machine::mt32gm::StartMessages([](const uint8_t* m, size_t n) { Apply(m, n); });
  state.description = "soundfont " + path;
  char real[PATH_MAX];
  if (realpath(path.c_str(), real) != nullptr && path != real) state.description += std::string(" (") + real + ")";
  return true;
}

void Destroy() {
  if (state.synth) delete_fluid_synth(state.synth);
  if (state.settings) delete_fluid_settings(state.settings);
  state.synth = nullptr;
  state.settings = nullptr;
  state.description.clear();
  SetLog(DropLog);
}

void Apply(const uint8_t* m, size_t n) {
  if (n == 0 || !state.synth) return;
  fluid_synth_t* s = state.synth;
  const int c = m[0] & 0x0F;
  const int a = n > 1 ? m[1] : 0;
  const int b = n > 2 ? m[2] : 0;
  switch (m[0] & 0xF0) {
    case 0x80: fluid_synth_noteoff(s, c, a); break;
    case 0x90: b == 0 ? fluid_synth_noteoff(s, c, a) : fluid_synth_noteon(s, c, a, b); break;
    case 0xA0: fluid_synth_key_pressure(s, c, a, b); break;
    case 0xB0: fluid_synth_cc(s, c, a, b); break;
    case 0xC0: fluid_synth_program_change(s, c, a); break;
    case 0xD0: fluid_synth_channel_pressure(s, c, a); break;
    case 0xE0: fluid_synth_pitch_bend(s, c, a | b << 7); break;
    default:
      if (m[0] == 0xF0 && n >= 2 && m[n - 1] == 0xF7)
        fluid_synth_sysex(s, reinterpret_cast<const char*>(m + 1), static_cast<int>(n - 2), nullptr, nullptr, nullptr, 0);
      break;
  }
}

void AllNotesOff() {
  for (int c = 0; c < 16 && state.synth; ++c) {
    fluid_synth_cc(state.synth, c, 64, 0);
    fluid_synth_all_notes_off(state.synth, c);
  }
}

void Process(int n, float* left, float* right) {
  float* out[2] = {left, right};
  float* fx[4] = {left, right, left, right};
  fluid_synth_process(state.synth, n, 4, fx, 2, out);
  static const float release = static_cast<float>(1.0 - std::exp(-1.0 / (kReleaseSeconds * kRate)));
  float g = state.limit_gain;
  for (int i = 0; i < n; ++i) {
    const float peak = std::fmax(std::fabs(left[i]), std::fabs(right[i]));
    if (peak * g > kCeiling) g = kCeiling / peak;
    left[i] *= g;
    right[i] *= g;
    if (g < 1.0f) g = g > 0.9999f ? 1.0f : g + (1.0f - g) * release;
  }
  state.limit_gain = g;
}

int ActiveVoices() { return state.synth ? fluid_synth_get_active_voice_count(state.synth) : 0; }

}  // namespace machine::synth::engine
