// Reading song files: the whole file is checked first (signature, pattern
// count, speed, length), and only a file that passes every check is read into
// the song state and bank slots 0 to num_patterns, pattern by pattern through
// the edit buffer. After a load the song's instruments go to the MT-32 as
// program changes.
#include <cstdio>
#include <cstring>

#include "midi/messages.h"
#include "model/bank.h"
#include "model/song.h"
#include "platform/pc.h"
#include "songfile/songfile.h"

const char song_signature[16] = "QVXTRACKER SONG";

namespace {

constexpr int16_t kMaxPatternIndex = 99;
constexpr int16_t kMaxSpeed = 255;  // the tick counts a row's ticks in 8 bits
constexpr uint8_t kMaxProgram = 127;

int16_t GetWord(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

// The header when it describes a song this system can play; 0 otherwise.
int HeaderIsPlayable(const uint8_t* header) {
  if (std::memcmp(header, song_signature, 15) != 0) return 0;
  const int16_t n = GetWord(header + 15);
  const int16_t s = GetWord(header + 17);
  if (n < 0 || n > kMaxPatternIndex) return 0;
  if (s < 1 || s > kMaxSpeed) return 0;
  return 1;
}

// 1 when the rest of `f` after the header holds at least `patterns` whole
// pattern images. Leaves the file positioned just after the header.
int HoldsPatterns(std::FILE* f, int patterns) {
  const long need = kSongHeaderSize + static_cast<long>(patterns) * pattern_size;
  if (std::fseek(f, 0, SEEK_END) != 0) return 0;
  const long size = std::ftell(f);
  if (std::fseek(f, kSongHeaderSize, SEEK_SET) != 0) return 0;
  return size >= need ? 1 : 0;
}

int8_t ReadChecked(std::FILE* f) {
  uint8_t header[kSongHeaderSize];
  if (std::fread(header, 1, sizeof header, f) != sizeof header) return 2;
  if (!HeaderIsPlayable(header)) return 2;
  const int16_t n = GetWord(header + 15);
  if (!HoldsPatterns(f, n + 1)) return 2;

  for (int16_t i = 0; i <= n; ++i) {
    if (std::fread(&pattern, 1, static_cast<size_t>(pattern_size), f) !=
        static_cast<size_t>(pattern_size)) {
      // Only a read error or a file cut short while being read gets here.
      return 2;
    }
    StorePattern(i);
  }
  num_patterns = n;
  speed = GetWord(header + 17);
  std::memcpy(instruments, header + 19, sizeof instruments);
  // Both velocity tables are equal in every file; the second one is used.
  std::memcpy(velocities, header + 37, sizeof velocities);
  return 1;
}

}  // namespace

int8_t ReadSong(const char* fname) {
  if (fname == nullptr) return 0;
  std::FILE* f = std::fopen(fname, "rb");
  if (f == nullptr) return 0;
  const int8_t result = ReadChecked(f);
  std::fclose(f);
  return result;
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
