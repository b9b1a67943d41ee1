// The song file header: its signature and the encoding of its fields (the
// layout is in songfile.h).
#include <cstring>

#include "model/song.h"
#include "songfile/songfile.h"

// Fifteen characters and the terminating zero fill the array exactly; the zero never reaches the
// file.
const char song_signature[16] = "QVXTRACKER SONG";

namespace {

void PutWord(uint8_t* p, int16_t v) {
  // The cast to unsigned keeps a negative value's bit pattern: -2 is stored as 0xFE, 0xFF.
  p[0] = static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF);
  p[1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
}

}  // namespace

void PutSongHeader(uint8_t* header, int16_t last_pattern, int16_t row, int16_t track,
                   int16_t effect_track, int16_t edited) {
  std::memcpy(header, song_signature, kSongSignatureLength);
  PutWord(header + kHeaderLastPattern, last_pattern);
  PutWord(header + kHeaderSpeed, speed);
  std::memcpy(header + kHeaderInstruments, instruments, sizeof instruments);
  std::memcpy(header + kHeaderVelocities, velocities, sizeof velocities);
  // TakeImage loads this second copy, so it must match the first.
  std::memcpy(header + kHeaderVelocities2, velocities, sizeof velocities);
  PutWord(header + kHeaderRow, row);
  PutWord(header + kHeaderTrack, track);
  PutWord(header + kHeaderEffectTrack, effect_track);
  PutWord(header + kHeaderPattern, edited);
  // Offset 54 completes the header: the fields leave no gap, so WriteSongImage can pass an
  // uninitialised buffer.
  header[kHeaderLastPatternLow] = static_cast<uint8_t>(static_cast<uint16_t>(last_pattern) & 0xFF);
}

int16_t GetHeaderWord(const uint8_t* header, int offset) {
  const uint8_t* p = header + offset;
  // Bytes 0xFF, 0xFF give -1, which HeaderIsPlayable rejects as a pattern index.
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}
