// Writing song files: the 55-byte header and the song's patterns, moved from
// the bank through the edit buffer, with every write checked and the data
// committed to the disk. A save goes to a temporary file next to the target
// that replaces the target only once it is complete, so a failed save never
// costs the user the file saved before.
#include <cstdio>
#include <cstring>

#include "model/bank.h"
#include "model/song.h"
#include "platform/dosfile.h"
#include "songfile/songfile.h"

int8_t song_writing = 0;

namespace {

void PutWord(uint8_t* p, int16_t v) {
  p[0] = static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF);
  p[1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
}

// Writes the header and the patterns to `f`. 1 when every write succeeded.
int16_t WriteSongImage(std::FILE* f) {
  uint8_t header[kSongHeaderSize];
  std::memcpy(header, song_signature, 15);
  PutWord(header + 15, num_patterns);
  PutWord(header + 17, speed);
  std::memcpy(header + 19, instruments, 9);
  std::memcpy(header + 28, velocities, 9);
  std::memcpy(header + 37, velocities, 9);
  PutWord(header + 46, act_row);
  PutWord(header + 48, act_track);
  PutWord(header + 50, act_effect_track);
  PutWord(header + 52, act_pattern);
  header[54] = static_cast<uint8_t>(static_cast<uint16_t>(num_patterns) & 0xFF);
  int16_t ok = std::fwrite(header, 1, sizeof header, f) == sizeof header ? 1 : 0;

  // A writer that runs while another one is carrying patterns (the rescue
  // after a hang-up in the middle of a save) finds the edit buffer's own
  // contents in the bank already.
  int8_t nested = song_writing;
  if (!nested) StorePattern(act_pattern);
  song_writing = 1;
  for (int16_t i = 0; ok && i <= num_patterns; i++) {
    LoadPattern(i);
    if (std::fwrite(&pattern, 1, static_cast<size_t>(pattern_size), f) !=
        static_cast<size_t>(pattern_size)) {
      ok = 0;
    }
  }
  LoadPattern(act_pattern);
  song_writing = nested;
  return ok;
}

// Writes the image to the new file `f` (opened by the caller), commits and
// closes it. On failure the file `fname` is removed. 1 when all went well.
int16_t FinishFile(std::FILE* f, const char* fname) {
  int16_t ok = WriteSongImage(f);
  if (ok && !CommitFile(f)) ok = 0;
  if (std::fclose(f) != 0) ok = 0;
  if (!ok) std::remove(fname);
  return ok;
}

char temp_name[FILENAME_MAX];
// The temporary file of the save in progress; null when none is.
std::FILE* temp_file = nullptr;

// A name for the temporary file of a save of `fname`, in the same folder:
// the name with its extension replaced by $$1 to $$9. 0 when it does not fit.
int16_t MakeTempName(const char* fname, int digit) {
  const char* slash = std::strrchr(fname, '/');
  const char* base = slash ? slash + 1 : fname;
  const char* dot = std::strrchr(base, '.');
  size_t stem = dot ? static_cast<size_t>(dot - fname) : std::strlen(fname);
  if (stem + 5 > sizeof temp_name) return 0;
  std::memcpy(temp_name, fname, stem);
  temp_name[stem] = '.';
  temp_name[stem + 1] = '$';
  temp_name[stem + 2] = '$';
  temp_name[stem + 3] = static_cast<char>('0' + digit);
  temp_name[stem + 4] = 0;
  return 1;
}

}  // namespace

int16_t WriteSong(const char* fname) {
  if (fname == nullptr || *fname == 0) return 0;
  // A file that may not be written stays as it is, although renaming over
  // it would be allowed.
  if (std::FILE* old = std::fopen(fname, "rb")) {
    std::fclose(old);
    std::FILE* update = std::fopen(fname, "r+b");
    if (update == nullptr) return 0;
    std::fclose(update);
  }
  std::FILE* f = nullptr;
  for (int digit = 1; digit <= 9 && f == nullptr; digit++) {
    if (!MakeTempName(fname, digit)) return 0;
    f = std::fopen(temp_name, "wbx");
  }
  if (f == nullptr) return 0;
  temp_file = f;
  int16_t written = FinishFile(f, temp_name);
  temp_file = nullptr;
  if (!written) return 0;
  if (std::rename(temp_name, fname) != 0) {
    std::remove(temp_name);
    return 0;
  }
  return 1;
}

int16_t WriteNewSong(const char* fname) {
  if (fname == nullptr || *fname == 0) return 0;
  std::FILE* f = std::fopen(fname, "wbx");
  if (f == nullptr) return 0;
  return FinishFile(f, fname);
}

void AbandonSongWrite() {
  if (temp_file == nullptr) return;
  std::fclose(temp_file);
  std::remove(temp_name);
  temp_file = nullptr;
}
