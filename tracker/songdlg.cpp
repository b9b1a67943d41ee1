// The editor's song file dialogs (F2 save, F3 load) and its record of unsaved
// work: the hash of the song as last saved or loaded, and the rescue file
// written when the editor is ended by a hang-up or termination signal.
//
// File names and case. The dialog takes up to 8 letters and digits as typed
// and adds the extension ".QVX". Names are matched to files without regard to
// case, as on DOS, so that a song saved as SONG1.QVX is found when the user
// types song1:
//  - the load opens the file of exactly the typed name when there is one,
//    else the first file in the current folder whose name matches it when
//    letters are compared without case;
//  - the save writes the name as typed, unless a file whose name matches it
//    without case exists already: then that file is replaced, so SONG1.QVX
//    and Song1.QVX never both exist.
//
// Saving is safe: the song goes to a temporary file in the same folder that
// replaces the old file only when it is complete on the disk (WriteSong). A
// save that fails shows "Save failed" and leaves the old file as it was.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "console/keyb.h"
#include "console/textutil.h"
#include "model/bank.h"
#include "model/song.h"
#include "platform/dosfile.h"
#include "platform/pc.h"
#include "player/player.h"
#include "songfile/songfile.h"
#include "tracker/editor.h"
#include "tracker/qvxtrack.h"
#include "xms/xms.h"

char rescue_name[16] = "";

namespace {

constexpr int kNameChars = 8;

// The dialog's file name: up to 8 name characters, ".QVX" and a zero.
char fname[13];
// A file name as found in the current folder.
char found_name[FILENAME_MAX];

// The file-name dialog: the window with its title and entry field. 1 when
// the user confirmed a name (then in fname with its extension), 0 on Esc.
int16_t AskFileName(const char* title) {
  DrawWindow(32, 10, 48, 14, 2);
  Printf(34, 11, title);
  SetTextBackground(0);
  Printf(34, 13, "            ");
  GotoXY(34, 13);

  int16_t len = 0;
  for (;;) {
    uint8_t typed = GetChar();
    CharToLower();
    if ((KeyIsBetween('a', 'z') || KeyIsBetween('0', '9')) && len < kNameChars) {
      fname[len] = static_cast<char>(typed);
      PutChar(static_cast<int16_t>(34 + len), 13, typed);
      len++;
      GotoXY(static_cast<uint8_t>(34 + len), 13);
    } else if (KeyIs(8) && len > 0) {
      len--;
      PutChar(static_cast<int16_t>(34 + len), 13, ' ');
      GotoXY(static_cast<uint8_t>(34 + len), 13);
    } else if (KeyIs(0x1B)) {
      return 0;
    } else if (KeyIs(0x0D) && len > 0) {
      std::memcpy(fname + len, ".QVX", 5);
      return 1;
    }
  }
}

// A message box over the dialog; any key closes it.
void MessageBox(const char* text) {
  HideCursor();
  DrawWindow(32, 10, 48, 14, 2);
  Printf(34, 12, text);
  GetChar();
}

// The file that the name in fname stands for: the exact name, or a file
// whose name matches it without case; fname itself when there is none.
const char* FileFor() {
  if (FindFileNoCase(fname, found_name, static_cast<int>(sizeof found_name))) return found_name;
  return fname;
}

// ---- Unsaved work ------------------------------------------------------------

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
// playback it is a play buffer, during a pattern switch it is being refilled,
// and a writer carries patterns through it; in each case bank slot
// act_pattern holds the pattern.
int16_t EditBufferElsewhere() {
  return (playing != 0 || edit_buffer_in_bank || song_writing) ? 1 : 0;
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
      XMS_Move(xms_handle, static_cast<uint32_t>(Multiply(i, kSlotSize)), 0,
               FarPointer(&hash_buffer, sizeof hash_buffer), static_cast<uint32_t>(pattern_size));
      h = Hash(h, &hash_buffer, sizeof hash_buffer);
    }
  }
  return h;
}

}  // namespace

void SaveSong() {
  if (AskFileName("Save as")) {
    if (WriteSong(FileFor())) {
      MarkSongSaved();
    } else {
      MessageBox("Save failed");
    }
  }
  DrawScreen();
  ShowCursor();
}

void LoadSong() {
  if (AskFileName("Load file")) {
    int8_t result = ReadSong(FileFor());
    if (result == 0) {
      MessageBox("File not found");
    } else if (result != 1) {
      MessageBox("Invalid file");
    } else {
      SendInstruments();
      act_pattern = 0;
      act_row = 0;
      act_track = 0;
      LoadPattern(0);
      MarkSongSaved();
    }
  }
  DrawScreen();
  ShowCursor();
}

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
  char name[16];
  for (int n = 1; n <= 99; n++) {
    std::snprintf(name, sizeof name, "RESCUE%d.QVX", n);
    if (WriteNewSong(name)) {
      std::memcpy(rescue_name, name, sizeof name);
      return;
    }
  }
}
