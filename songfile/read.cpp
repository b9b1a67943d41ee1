// Reading song files: the whole file is read into memory first (at most the
// size of the largest song; ReadWholeFile never seeks, so a pipe or FIFO
// reads as a file does, and never waits for good), then checked (signature,
// pattern count, speed, length), and only a file that passes every check is
// copied into the song state and bank slots 0 to num_patterns, pattern by
// pattern through the edit buffer. A file that cannot be read to its end
// leaves the song as it was. After a load the song's instruments go to the
// MT-32 as program changes.
#include <cstdio>
#include <cstring>

#include "midi/messages.h"
#include "model/bank.h"
#include "model/song.h"
#include "platform/files/dosfile.h"
#include "platform/pc.h"
#include "songfile/songfile.h"

namespace {

constexpr int16_t kMaxPatternIndex = 99;
constexpr int16_t kMaxSpeed = 255;  // the tick counts a row's ticks in 8 bits
constexpr uint8_t kMaxProgram = 127;

// The header when it describes a song this system can play; 0 otherwise.
int HeaderIsPlayable(const uint8_t* header) {
  if (std::memcmp(header, song_signature, kSongSignatureLength) != 0) return 0;
  const int16_t n = GetHeaderWord(header, kHeaderLastPattern);
  const int16_t s = GetHeaderWord(header, kHeaderSpeed);
  if (n < 0 || n > kMaxPatternIndex) return 0;
  if (s < 1 || s > kMaxSpeed) return 0;
  return 1;
}

// The largest song file this system reads: the header and 100 patterns.
// Bytes after it are never looked at.
constexpr long kMaxSongFile = kSongHeaderSize + (kMaxPatternIndex + 1L) * static_cast<long>(sizeof(PATTERN));
uint8_t file_image[kMaxSongFile];

// Checks the `size` bytes of the file image and, when they hold a playable
// song, copies it into the song state and the bank: 1; 2 otherwise, and then
// nothing of the song has changed.
int8_t TakeImage(long size) {
  if (size < kSongHeaderSize) return 2;
  const uint8_t* header = file_image;
  if (!HeaderIsPlayable(header)) return 2;
  const int16_t n = GetHeaderWord(header, kHeaderLastPattern);
  if (size < kSongHeaderSize + (n + 1L) * pattern_size) return 2;

  for (int16_t i = 0; i <= n; ++i) {
    std::memcpy(&pattern, file_image + kSongHeaderSize + static_cast<long>(i) * pattern_size,
                static_cast<size_t>(pattern_size));
    StorePattern(i);
  }
  num_patterns = n;
  speed = GetHeaderWord(header, kHeaderSpeed);
  std::memcpy(instruments, header + kHeaderInstruments, sizeof instruments);
  // Both velocity tables are equal in every file; the second one is used.
  std::memcpy(velocities, header + kHeaderVelocities2, sizeof velocities);
  return 1;
}

}  // namespace

int8_t ReadSong(const char* fname) {
  if (fname == nullptr) return 0;
  const long size = ReadWholeFile(fname, file_image, kMaxSongFile);
  if (size < 0) return 0;
  return TakeImage(size);
}

void SendInstruments() {
  for (int i = 0; i < 8; ++i) {
    const uint8_t program = instruments[i + 1];
    // A byte above 127 would be taken as a status byte on the wire.
    if (program > kMaxProgram) continue;
    SendProgramChange(MidiChannel(static_cast<uint8_t>(i + 1)), program);
  }
}

int8_t LoadSong(const char* fname) {
  const int8_t result = ReadSong(fname);
  if (result == 1) {
    SendInstruments();
    delay(500);
  }
  return result;
}
