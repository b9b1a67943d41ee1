// The built-in synthesizer (FluidSynth with a General MIDI soundfont) behind
// the MIDI outputs `synth` and `wav:PATH`: it gets the MT-32's byte stream as
// complete messages, translates them to General MIDI (mt32_gm.h) and plays
// them on a sound card or renders them into a WAV file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace machine::synth {

// The soundfont the synthesizer loads (--soundfont=PATH); empty restores the
// default, DefaultSoundfont().
void SetSoundfont(const std::string& path);
const char* DefaultSoundfont();

// Opens the synthesizer on the first audio driver that opens. On failure
// returns false with one line in `*error` that says what is missing.
bool OpenAudio(std::string* error);
// Opens the synthesizer rendering into a new WAV file at `path`.
bool OpenWav(const std::string& path, std::string* error);

// One complete message of the stream (running status put back, system
// exclusive from F0 to F7) at machine time `t_ns`, with the processor held.
void Message(uint64_t t_ns, const uint8_t* msg, size_t size);
// The end at machine time `t_ns`: every note off, their release heard (the
// sound card played on until it is below -60 dBFS, at most 2 s; the WAV
// file rendered on until it is silent, then completed), everything
// closed. Safe to call when nothing is open. False when the WAV file could
// not be written whole (TakeNotice() says why).
bool Close(uint64_t t_ns);
// Async-signal-safe: leaves the WAV file with a header that covers what has
// been written.
void EmergencyClose();

// Where the sound goes, for the user: "the built-in synthesizer through
// pulseaudio, soundfont ..." (empty when nothing is open).
std::string Description();
// A line for the user about what went wrong while playing (empty if nothing),
// cleared by reading.
std::string TakeNotice();

// Test and benchmark hook: opens the synthesizer as OpenAudio does, but with
// no audio driver: the caller is the audio thread, and Pull renders the next
// `frames` frames (zeroed buffers) as a driver's callback at machine time
// `now_ns` would.
bool OpenForPull(std::string* error);
void Pull(uint64_t now_ns, int frames, float* left, float* right);

// Test hook: the messages reach the synthesizer untranslated (a General MIDI
// stream), from the next Open on.
void SetGeneralMidiInput(bool on);

}  // namespace machine::synth
