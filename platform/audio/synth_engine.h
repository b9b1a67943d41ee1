// The synthesizer itself, shared by the sound card (sound_card.h) and the
// WAV file (synth.cpp): FluidSynth with the soundfont loaded, fed General
// MIDI messages, rendering 48 kHz stereo through a peak limiter. One at a
// time; the thread that renders is the only one that touches it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

typedef struct _fluid_hashtable_t fluid_settings_t;

namespace machine::synth::engine {

constexpr int kRate = 48000;
constexpr int kBlock = 64;  // FluidSynth's block: a message sounds from the next one
constexpr const char* kDefaultSoundfont = "/usr/share/sounds/sf2/default-GM.sf2";

// The soundfont (empty: the default) and whether messages arrive as General
// MIDI already (a test hook); both take effect at the next Create.
void SetSoundfont(const std::string& path);
void SetGeneralMidiInput(bool on);
bool Translates();  // of the synthesizer created last

// Creates the synthesizer and loads the soundfont; on failure false with one
// line in `*error`. FluidSynth's log is kept for DriverLog() until Quiet().
bool Create(std::string* error);
void Destroy();
bool Created();
fluid_settings_t* Settings();
// "soundfont PATH (REAL PATH)".
std::string Description();

// FluidSynth's (and GLib's) log lines: kept while opening, the last error
// readable and cleared here; dropped from Quiet() on.
std::string TakeLog();
void Quiet();

// One General MIDI message, applied now.
void Apply(const uint8_t* m, size_t n);
// Sustain pedal up and all notes off, on all 16 channels.
void AllNotesOff();
// Renders `n` frames (at most 4096) into `left` and `right` (zeroed by the
// caller), limited so that no sample reaches full scale.
void Process(int n, float* left, float* right);
int ActiveVoices();

}  // namespace machine::synth::engine
