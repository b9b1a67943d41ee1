// MT-32 to General MIDI: what a General MIDI synthesizer must get instead of
// the byte stream an MT-32 would, so that a song written for the MT-32 plays
// with the nearest General MIDI instruments. Used by the built-in
// synthesizer only; every other output passes the song's bytes unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

namespace machine::mt32gm {

// One MT-32 preset tone (program number = index) and the General MIDI
// program (0-based) that plays it.
struct Tone {
  const char* name;  // the MT-32's name of the tone
  uint8_t gm;        // General MIDI program, 0 to 127
};
extern const Tone kTones[128];

// The rhythm part (MIDI channel 10, index 9): true when the MT-32's key has
// a General MIDI drum key for the same instrument: the same key.
bool RhythmKey(uint8_t key);

// Forgets what earlier messages set (which parts play the cymbal tone): for
// a new stream.
void StartTranslation();

// Translates one complete message of the MT-32's stream (a status byte and
// its data bytes; running status already put back) into `out`. Returns the
// size written to `out` (at most 3), 0 when a General MIDI synthesizer gets
// nothing for it:
//   - only MIDI channels 2 to 10 pass, the MT-32's receive channels;
//   - a program change on channels 2 to 9 gets the table's program; on the
//     rhythm channel it is dropped (the General MIDI kit stays);
//   - on a channel whose program is the MT-32's Cymbal (119), note-on and
//     note-off become the GM crash cymbal (key 49) on the rhythm channel,
//     and key pressure is dropped;
//   - note-on, note-off and key pressure on the rhythm channel keep their key
//     where it means the same drum, and are dropped where it does not;
//   - system exclusive (the MT-32's own parameter messages) is dropped;
//   - everything else passes unchanged.
size_t Translate(const uint8_t* msg, size_t size, uint8_t out[3]);

// The messages a General MIDI synthesizer gets before the song: GM System On,
// then on each of the 16 channels a pitch-bend range of 12 semitones (the
// MT-32's bender range). Calls `emit(data, size)` for each.
template <class Emit>
void StartMessages(Emit&& emit) {
  static const uint8_t kGmSystemOn[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  emit(kGmSystemOn, sizeof kGmSystemOn);
  for (uint8_t c = 0; c < 16; ++c) {
    const uint8_t cc = static_cast<uint8_t>(0xB0 | c);
    const uint8_t rpn[6][3] = {{cc, 101, 0}, {cc, 100, 0}, {cc, 6, 12}, {cc, 38, 0}, {cc, 101, 127}, {cc, 100, 127}};
    for (const auto& m : rpn) emit(m, 3);
  }
}

}  // namespace machine::mt32gm
