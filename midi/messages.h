// MIDI channel messages to the MT-32 through the MPU-401 (MPU_Write), and
// the song's channel numbering: channel 0 is the rhythm part on MIDI channel
// index 9 (MIDI channel 10), channels 1 to 8 use indices 1 to 8. Every sender
// of note, program and controller messages goes through these helpers; the
// caller passes a channel index 0 to 15 and data bytes 0 to 127.
#pragma once

#include <cstdint>

// Channel index of the rhythm part (channel 0 of a song).
constexpr uint8_t kRhythmIndex = 9;

// The MIDI channel index of song channel c: 9 for 0, c itself otherwise.
uint8_t MidiChannel(uint8_t c);
// The song channel of MIDI channel index i: 0 for 9, i itself otherwise.
uint8_t SongChannel(uint8_t index);

// Note-on: 0x90 + index, note, velocity.
void SendNoteOn(uint8_t index, uint8_t note, uint8_t velocity);
// Note-off as a note-on with velocity 0: 0x90 + index, note, 0x00.
void SendNoteOff(uint8_t index, uint8_t note);
// Program Change: 0xC0 + index, program.
void SendProgramChange(uint8_t index, uint8_t program);
// All Notes Off (controller 123): 0xB0 + index, 0x7B, 0x00.
void SendAllNotesOff(uint8_t index);
