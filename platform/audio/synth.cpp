// The built-in synthesizer (synth.h) for the outputs `synth` (a sound card)
// and `wav:PATH`: both get complete messages of the MT-32 stream with their
// machine time and hand them, translated to General MIDI (mt32_gm.h; GM
// System On and a 12-semitone bender range first), to one synthesizer
// (synth_engine.h).
//
// Sound card (sound_card.h): the messages go to the audio thread, which
// applies each at the frame of its time plus one fixed latency.
//
// WAV file (wav_writer.h): 48 kHz, 16-bit, stereo PCM. The synthesizer
// renders on the thread that sends, with the processor held: before each
// message it renders up to the frame of the message's time,
// floor(t * 48000 / 1e9) from the machine's boot (95.985 frames per tick of
// the 500.08 Hz timer), so the same song on the same clock always gives the
// same bytes. On the fast clock a full ring waits for the writer, so the
// file is complete or the run fails; on the real clock frames that find it
// full are lost, counted, and fail the run. After the first failed write
// nothing more is rendered. At the end every note is switched off (sustain
// pedal up, all notes off, on all 16 channels) and the file is rendered on
// to the first block of digital silence (at most 4 s), then the header gets
// the sizes.
//
// FluidSynth's, GLib's and ALSA's log lines never reach the terminal: errors
// while opening become the one line of the failure.
#include "platform/audio/synth.h"

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/audio/mt32_gm.h"
#include "platform/audio/sound_card.h"
#include "platform/audio/synth_engine.h"
#include "platform/audio/wav_writer.h"
#include "platform/pc/clock.h"

namespace machine::synth {
namespace {

enum class Mode { kClosed, kAudio, kWav };

struct State {
  Mode mode = Mode::kClosed;
  std::string description;
  std::string notice;
  uint64_t frames_rendered = 0;  // WAV file, processor holder only
  bool wait_for_disk = false;    // WAV file on the fast clock
};
State state;

int16_t Sample(float x) {
  const float s = x * 32767.0f;
  if (s >= 32767.0f) return 32767;
  if (s <= -32768.0f) return -32768;
  return static_cast<int16_t>(std::lrintf(s));
}

// Renders `frames` frames into the WAV file, in blocks of `chunk`; stops at
// the first block that is digital silence when `until_silence`. True when
// that block came (and was left out).
bool RenderWav(uint64_t frames, int chunk = 1024, bool until_silence = false) {
  constexpr int kChunk = 1024;
  float left[kChunk];
  float right[kChunk];
  uint8_t pcm[kChunk * 4];
  while (frames > 0 && !wav::Failed()) {
    const int n = frames < static_cast<uint64_t>(chunk) ? static_cast<int>(frames) : chunk;
    std::memset(left, 0, sizeof left);
    std::memset(right, 0, sizeof right);
    engine::Process(n, left, right);
    bool silent = true;
    for (int i = 0; i < n; ++i) {
      const auto l = static_cast<uint16_t>(Sample(left[i]));
      const auto r = static_cast<uint16_t>(Sample(right[i]));
      if (l != 0 || r != 0) silent = false;
      pcm[4 * i] = static_cast<uint8_t>(l);
      pcm[4 * i + 1] = static_cast<uint8_t>(l >> 8);
      pcm[4 * i + 2] = static_cast<uint8_t>(r);
      pcm[4 * i + 3] = static_cast<uint8_t>(r >> 8);
    }
    if (until_silence && silent) return true;
    wav::Put(pcm, static_cast<size_t>(n) * 4, state.wait_for_disk);
    state.frames_rendered += static_cast<uint64_t>(n);
    frames -= static_cast<uint64_t>(n);
  }
  return false;
}

uint64_t WavFrameOf(uint64_t t_ns) {
  return t_ns / 1000000000u * engine::kRate + t_ns % 1000000000u * engine::kRate / 1000000000u;
}

bool CloseWav(uint64_t t_ns) {
  const uint64_t end = WavFrameOf(t_ns);
  if (end > state.frames_rendered) RenderWav(end - state.frames_rendered);
  engine::AllNotesOff();
  // The release, then the reverb's tail, to the first silent block (at most 4 s).
  RenderWav(4 * engine::kRate, engine::kBlock, true);
  std::string why;
  if (!wav::Close(&why)) {
    state.notice = why;
    return false;
  }
  return true;
}

bool StartAudio(std::string* error) {
  Close(0);
  if (!engine::Create(error)) return false;
  return true;
}

}  // namespace

void SetSoundfont(const std::string& path) { engine::SetSoundfont(path); }
const char* DefaultSoundfont() { return engine::kDefaultSoundfont; }
void SetGeneralMidiInput(bool on) { engine::SetGeneralMidiInput(on); }

bool OpenForPull(std::string* error) {
  if (!StartAudio(error)) return false;
  card::OpenForPull();
  engine::Quiet();
  state.description = "the built-in synthesizer without a sound card, " + engine::Description();
  state.mode = Mode::kAudio;
  return true;
}

void Pull(uint64_t now_ns, int frames, float* left, float* right) {
  if (state.mode == Mode::kAudio) card::Pull(now_ns, frames, left, right);
}

bool OpenAudio(std::string* error) {
  if (!StartAudio(error)) return false;
  std::string tried;
  const std::string name = card::Open(&tried);
  if (name.empty()) {
    *error = "no audio output for the built-in synthesizer (" + tried + ")";
    engine::Destroy();
    return false;
  }
  engine::Quiet();
  state.description = "the built-in synthesizer through " + name + ", " + engine::Description();
  state.mode = Mode::kAudio;
  return true;
}

bool OpenWav(const std::string& path, std::string* error) {
  Close(0);
  if (!wav::Open(path, error)) return false;
  if (!engine::Create(error)) {
    std::string ignored;
    wav::Close(&ignored);
    std::remove(path.c_str());
    return false;
  }
  engine::Quiet();
  state.frames_rendered = 0;
  state.wait_for_disk = ClockFast();
  state.description = "the built-in synthesizer into " + path + " (48 kHz, 16-bit stereo), " + engine::Description();
  state.mode = Mode::kWav;
  return true;
}

void Message(uint64_t t_ns, const uint8_t* msg, size_t size) {
  if (state.mode == Mode::kClosed) return;
  uint8_t gm[3];
  const uint8_t* m = msg;
  size_t n = size;
  if (engine::Translates()) {
    n = mt32gm::Translate(msg, size, gm);
    m = gm;
  } else if (n > 3) {
    return;  // system exclusive: not passed on
  }
  if (n == 0) return;
  if (state.mode == Mode::kAudio) {
    card::Push(t_ns, m, n);
    return;
  }
  if (wav::Failed()) return;  // nothing more is rendered
  const uint64_t frame = WavFrameOf(t_ns);
  if (frame > state.frames_rendered) RenderWav(frame - state.frames_rendered);
  engine::Apply(m, n);
}

bool Close(uint64_t t_ns) {
  bool ok = true;
  switch (state.mode) {
    case Mode::kClosed:
      return true;
    case Mode::kAudio: {
      const uint64_t dropped = card::Close();
      if (dropped > 0)
        state.notice = "the built-in synthesizer missed " + std::to_string(dropped) + " MIDI messages (its queue was full)";
      break;
    }
    case Mode::kWav:
      ok = CloseWav(t_ns);
      break;
  }
  engine::Destroy();
  state.description.clear();
  state.mode = Mode::kClosed;
  return ok;
}

void EmergencyClose() { wav::Emergency(); }

std::string Description() { return state.description; }

std::string TakeNotice() {
  std::string n;
  n.swap(state.notice);
  return n;
}

}  // namespace machine::synth
