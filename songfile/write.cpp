// Writing song files: the 55-byte header and the song's patterns, moved from
// the bank through the edit buffer, with every write checked and the data
// committed to the disk. A save goes to a temporary file next to the target
// that replaces the target only once it is complete, so a failed save never
// costs the user the file saved before.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "model/bank.h"
#include "model/song.h"
#include "platform/files/dosfile.h"
#include "songfile/songfile.h"

int8_t song_writing = 0;

namespace {

// Writes the header and the patterns to `f`. 1 when every write succeeded.
int16_t WriteSongImage(std::FILE* f) {
  uint8_t header[kSongHeaderSize];
  PutSongHeader(header, num_patterns, act_row, act_track, act_effect_track, act_pattern);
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
// The reason of a failed write, a full disk for one, becomes FileError()'s.
int16_t FinishFile(std::FILE* f, const char* fname) {
  errno = 0;
  int16_t ok = WriteSongImage(f);
  if (ok && !CommitFile(f)) ok = 0;
  if (!ok) NoteFileError();
  if (std::fclose(f) != 0 && ok) {
    NoteFileError();
    ok = 0;
  }
  if (!ok) std::remove(fname);
  return ok;
}

char temp_name[FILENAME_MAX];
// The temporary file of the save in progress; null when none is.
std::FILE* temp_file = nullptr;

}  // namespace

int16_t WriteSong(const char* fname) {
  ClearFileError();
  if (fname == nullptr || *fname == 0) return 0;
  // Over a symbolic link the file it points to is saved, not the link.
  char target[FILENAME_MAX];
  if (!SaveTarget(fname, target, static_cast<int>(sizeof target))) return 0;
  // A file that may not be written stays as it is, although renaming over
  // it would be allowed; so does anything that is not a file.
  if (!MayReplace(target)) return 0;
  std::FILE* f = CreateSaveTemp(target, temp_name, static_cast<int>(sizeof temp_name));
  if (f == nullptr) return 0;
  temp_file = f;
  int16_t written = FinishFile(f, temp_name);
  temp_file = nullptr;
  if (!written) return 0;
  if (std::rename(temp_name, target) != 0) {
    NoteFileError();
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
