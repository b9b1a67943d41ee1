// MIDI channel messages as bytes for the MPU-401, and the song's channel
// numbering (see messages.h).
#include "midi/messages.h"

#include "midi/mpu401.h"

namespace {

constexpr uint8_t kNoteOnStatus = 0x90;
constexpr uint8_t kControllerStatus = 0xB0;
constexpr uint8_t kProgramStatus = 0xC0;
constexpr uint8_t kAllNotesOff = 0x7B;

}  // namespace

// The two mappings undo each other only for song channels 0 to 8: a 9 passed here stays 9, and
// SongChannel then turns it into 0.
uint8_t MidiChannel(uint8_t c) { return c == 0 ? kRhythmIndex : c; }

uint8_t SongChannel(uint8_t index) { return index == kRhythmIndex ? 0 : index; }

void SendNoteOn(uint8_t index, uint8_t note, uint8_t velocity) {
  // The index is added, not masked: 9 gives 0x99, but 16 would give 0xA0, a key pressure status
  // instead of a note-on.
  MPU_Write(static_cast<uint8_t>(kNoteOnStatus + index));
  MPU_Write(note);
  MPU_Write(velocity);
}

void SendNoteOff(uint8_t index, uint8_t note) { SendNoteOn(index, note, 0x00); }

void SendProgramChange(uint8_t index, uint8_t program) {
  MPU_Write(static_cast<uint8_t>(kProgramStatus + index));
  MPU_Write(program);
}

void SendAllNotesOff(uint8_t index) {
  MPU_Write(static_cast<uint8_t>(kControllerStatus + index));
  MPU_Write(kAllNotesOff);
  MPU_Write(0x00);
}
