// The editor's song file dialogs: F2 saves the song, F3 loads one.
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
#include "tracker/songdlg.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "console/keyb.h"
#include "platform/keycodes.h"
#include "console/textutil.h"
#include "model/bank.h"
#include "model/song.h"
#include "platform/files/dosfile.h"
#include "songfile/songfile.h"
#include "tracker/screen.h"
#include "tracker/undo.h"
#include "tracker/unsaved.h"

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
    } else if (KeyIs(kKeyBackspace) && len > 0) {
      len--;
      PutChar(static_cast<int16_t>(34 + len), 13, ' ');
      GotoXY(static_cast<uint8_t>(34 + len), 13);
    } else if (KeyIs(kKeyEsc)) {
      return 0;
    } else if (KeyIs(kKeyEnter) && len > 0) {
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

}  // namespace

void SaveSong() {
  // The confirmation names the file written, in its case on the disk.
  const char* saved = nullptr;
  if (AskFileName("Save as")) {
    const char* name = FileFor();
    if (WriteSong(name)) {
      MarkSongSaved();
      saved = name;
    } else {
      MessageBox("Save failed");
    }
  }
  DrawScreen();
  if (saved != nullptr) DrawMessage("Saved ", saved);
  ShowCursor();
}

void LoadSong() {
  if (AskFileName("Load file")) {
    const char* name = FileFor();
    int8_t result = ReadSong(name);
    if (result == 0) {
      // A file that is there but cannot be read (no permission, a FIFO
      // without a writer, a device) is not a missing one.
      MessageBox(FileExists(name) ? "Cannot read" : "File not found");
    } else if (result != 1) {
      MessageBox("Invalid file");
    } else {
      SendInstruments();
      act_pattern = 0;
      act_row = 0;
      act_track = 0;
      LoadPattern(0);
      MarkSongSaved();
      UndoClear();
    }
  }
  DrawScreen();
  ShowCursor();
}
