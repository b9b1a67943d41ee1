// Writes a short test song: `make_song OUT PATTERNS SPEED` (1 to 8 patterns,
// SPEED ticks per row). Every pattern holds drums on the rhythm channel,
// a bass line with note-offs on channel 1, chords on channels 2 and 3 and a
// melody with changing velocities on channel 4, so that the MIDI stream has
// running status, note-offs and several channels sounding at the end.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "model/song.h"

namespace {

PATTERN patterns[8];

void Put(uint8_t* p, int v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

void Note(PATTERN& p, int track, int row, int note, int channel, int velocity) {
  p.track[track].row[row] = {static_cast<uint8_t>(note), static_cast<uint8_t>(channel),
                             static_cast<uint8_t>(velocity), 0, 0};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_song OUT PATTERNS SPEED\n");
    return 2;
  }
  int count = std::atoi(argv[2]);
  int ticks = std::atoi(argv[3]);
  if (count < 1 || count > 8 || ticks < 1) return 2;
  for (int i = 0; i < count; ++i) {
    PATTERN& p = patterns[i];
    for (TRACK& t : p.track) {
      for (RECORD& r : t.row) r = {0, 255, 255, 0, 0};
      for (EFFECT& e : t.effect) e = {0, 0};
    }
    for (int row = 0; row < kRows; ++row) {
      if (row % 4 == 0) Note(p, 0, row, row % 8 == 0 ? 36 : 38, 0, 100);
      if (row % 2 == 0) Note(p, 1, row, 42, 0, 60 + row);
      if (row % 4 == 0) Note(p, 2, row, 40 + (row / 4 + i) % 12, 1, 255);
      if (row % 4 == 2) Note(p, 2, row, kNoteOff, 255, 255);
      if (row % 16 == 0) {
        Note(p, 3, row, 60 + i, 2, 70);
        Note(p, 4, row, 64 + i, 3, 70);
      }
      Note(p, 5, row, 72 + (row * 5) % 17, 4, 30 + (row * 7) % 90);
    }
  }
  uint8_t header[55] = {};
  std::memcpy(header, "QVXTRACKER SONG", 15);
  Put(header + 15, count - 1);
  Put(header + 17, ticks);
  const uint8_t programs[9] = {128, 1, 49, 50, 74, 41, 3, 110, 122};
  const uint8_t defaults[9] = {100, 90, 80, 80, 100, 64, 64, 64, 64};
  std::memcpy(header + 19, programs, 9);
  std::memcpy(header + 28, defaults, 9);
  std::memcpy(header + 37, defaults, 9);
  header[54] = static_cast<uint8_t>(count - 1);
  std::FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr) return 1;
  bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
  for (int i = 0; ok && i < count; ++i) ok = std::fwrite(&patterns[i], 1, sizeof(PATTERN), f) == sizeof(PATTERN);
  return std::fclose(f) == 0 && ok ? 0 : 1;
}
