// The notes a stream leaves sounding (SoundingNotes, midi_output.h).
#include "platform/midi/midi_output.h"

namespace machine::midi {

void SoundingNotes::Reset() {
  for (auto& ch : notes_) ch[0] = ch[1] = 0;
  channels_.store(0);
  sustained_.store(0);
}

void SoundingNotes::Sent(const Event& m) {
  // A two-byte message such as a program change has no data[2], so zero stands in for it.
  if (m.kind == Kind::kChannel) Sent(m.data[0], m.data[1], m.size > 2 ? m.data[2] : 0);
}

void SoundingNotes::Sent(uint8_t status, uint8_t d1, uint8_t d2) {
  int ch = status & 0x0F;
  uint16_t bit = static_cast<uint16_t>(1u << ch);
  // Two 64-bit words cover the 128 notes, so d1 must be below 128: note 100 is word 1, bit 36.
  uint64_t& word = notes_[ch][d1 >> 6];
  uint64_t note = uint64_t{1} << (d1 & 63);
  switch (status & 0xF0) {
    case 0x90:
      if (d2 != 0) {
        word |= note;
        channels_.fetch_or(bit);
        return;
      }
      // A note on with velocity 0 is a note off.
      [[fallthrough]];
    case 0x80:
      word &= ~note;
      break;
    case 0xB0:
      if (d1 == 64) {
        if (d2 >= 64)
          sustained_.fetch_or(bit);
        else
          sustained_.fetch_and(static_cast<uint16_t>(~bit));
        return;
      }
      // 120 and 123 clear the channel's notes but leave its pedal bit; 121 does the reverse.
      if (d1 != 120 && d1 != 123 && d1 != 121) return;
      if (d1 == 121) {  // reset all controllers releases the pedal
        sustained_.fetch_and(static_cast<uint16_t>(~bit));
        return;
      }
      notes_[ch][0] = notes_[ch][1] = 0;
      break;
    default:
      return;
  }
  // Releasing one note of a chord keeps the channel marked until both words are empty.
  if (notes_[ch][0] == 0 && notes_[ch][1] == 0) channels_.fetch_and(static_cast<uint16_t>(~bit));
}

void SoundingNotes::Lost(const Event& m) {
  if (m.kind == Kind::kChannel) LostChannel(m.data[0] & 0x0F);
}

// What was lost is unknown, so both bits are set and AllOff sends both messages for the channel;
// notes_ stays as it was.
void SoundingNotes::LostChannel(int channel) {
  uint16_t bit = static_cast<uint16_t>(1u << (channel & 0x0F));
  channels_.fetch_or(bit);
  sustained_.fetch_or(bit);
}

// `out` needs room for kMaxAllOff bytes. With channel 0 sounding and only the pedal down on
// channel 1, the result is B0 7B 00, B1 40 00, B1 7B 00, and 9 is returned.
size_t SoundingNotes::AllOff(uint8_t* out) const {
  uint16_t on = channels_.load(), pedal = sustained_.load();
  size_t n = 0;
  for (int ch = 0; ch < 16; ++ch) {
    uint16_t bit = static_cast<uint16_t>(1u << ch);
    if (pedal & bit) {
      out[n++] = static_cast<uint8_t>(0xB0 | ch);
      out[n++] = 64;
      out[n++] = 0;
    }
    // The pedal alone also counts, since it can hold notes already released.
    if ((on | pedal) & bit) {
      out[n++] = static_cast<uint8_t>(0xB0 | ch);
      out[n++] = 123;
      out[n++] = 0;
    }
  }
  return n;
}

}  // namespace machine::midi
