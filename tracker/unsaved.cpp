// The editor's record of unsaved work: the hash of the song as last saved
// or loaded, and the rescue file written when the editor is ended by a
// hang-up or termination signal.
//
// The rescue file goes to the first folder that takes it: the current one,
// then $HOME, then the system's temporary folder ($TMPDIR, else /tmp). In
// each the first free name RESCUE1.QVX to RESCUE99.QVX is used; a folder
// where that file cannot be written (read-only, full, no permission) is left
// at once for the next.
#include "tracker/unsaved.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "model/bank.h"
#include "model/song.h"
#include "platform/files/dosfile.h"
#include "player/player.h"
#include "songfile/songfile.h"

char rescue_name[FILENAME_MAX] = "";
int16_t rescue_lost = 0;

namespace {

constexpr uint64_t kFnvOffset = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

uint64_t saved_hash = 0;
int16_t saved_marked = 0;
// One pattern read back from the bank for hashing.
PATTERN hash_buffer;

uint64_t Hash(uint64_t h, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; i++) {
    h ^= p[i];
    h *= kFnvPrime;
  }
  return h;
}

// 1 when the edit buffer does not hold the pattern being edited: during
// playback from it (F5, F6; live playback has buffers of its own) it is a
// play buffer, during a pattern switch it is being refilled, and a writer
// carries patterns through it; in each case bank slot act_pattern holds the
// pattern.
int16_t EditBufferElsewhere() {
  const bool played = playing != 0 && (play_buffers[0] == &pattern || play_buffers[1] == &pattern);
  return (played || edit_buffer_in_bank || song_writing) ? 1 : 0;
}

// The hash of the song: the header fields a file keeps, and patterns 0 to
// num_patterns, the edit buffer standing for slot act_pattern.
uint64_t SongHash() {
  uint64_t h = kFnvOffset;
  h = Hash(h, &num_patterns, sizeof num_patterns);
  h = Hash(h, &speed, sizeof speed);
  h = Hash(h, instruments, sizeof instruments);
  h = Hash(h, velocities, sizeof velocities);
  int16_t from_bank = EditBufferElsewhere();
  for (int16_t i = 0; i <= num_patterns && i < kSlots; i++) {
    if (i == act_pattern && !from_bank) {
      h = Hash(h, &pattern, sizeof pattern);
    } else {
      LoadSlot(i, &hash_buffer);
      h = Hash(h, &hash_buffer, sizeof hash_buffer);
    }
  }
  return h;
}

}  // namespace

void MarkSongSaved() {
  saved_hash = SongHash();
  saved_marked = 1;
}

int16_t SongChanged() {
  if (!saved_marked) return 0;
  return SongHash() != saved_hash ? 1 : 0;
}

void RescueSong() {
  rescue_name[0] = 0;
  rescue_lost = 0;
  // A save cut short leaves no temporary file behind (the old file is whole).
  AbandonSongWrite();
  // The edit buffer may be a play buffer or carry another pattern: the
  // pattern being edited is in its bank slot then.
  int16_t from_bank = EditBufferElsewhere();
  if (playing != 0) StopPlaying();
  if (from_bank && !song_writing) {
    LoadPattern(act_pattern);
    edit_buffer_in_bank = 0;
  }
  if (!SongChanged()) return;
  const char* tmp = std::getenv("TMPDIR");
  const char* folders[] = {"", std::getenv("HOME"), tmp != nullptr && *tmp != 0 ? tmp : "/tmp"};
  char name[FILENAME_MAX];
  for (const char* folder : folders) {
    if (folder == nullptr) continue;
    const char* slash = (*folder == 0 || folder[std::strlen(folder) - 1] == '/') ? "" : "/";
    for (int n = 1; n <= 99; n++) {
      std::snprintf(name, sizeof name, "%s%sRESCUE%d.QVX", folder, slash, n);
      if (FileExists(name)) continue;
      if (WriteNewSong(name)) {
        std::memcpy(rescue_name, name, sizeof name);
        return;
      }
      break;
    }
  }
  rescue_lost = 1;
}
