// The editor's song file dialogs: F2 saves the song, F3 loads one; and the
// song named on the command line.
//
// The dialog is the file name box (namebox.h). F2 offers the name of the
// song (the file opened, loaded or last saved); F3 starts with an empty field
// and lists the song files of the current folder below it.
//
// File names and case. ".QVX" is added to a name whose last part has no
// extension (no dot after its first character). Names are matched to files
// without regard to case, as on DOS, so that a song saved as SONG1.QVX is
// found when the user types song1:
//  - the load opens the file of exactly the typed name when there is one,
//    else the first file in the name's folder whose name matches it when
//    letters are compared without case;
//  - the save writes the name as typed, unless a file whose name matches it
//    without case exists already: then that file is replaced, so SONG1.QVX
//    and Song1.QVX never both exist.
// A name that names no file (empty after its last "/", or "." or "..") or
// whose last part is longer than the host allows is refused with a message
// saying so; so is a load of a missing file ("File not found").
//
// Saving is safe: the song goes to a temporary file in the same folder that
// replaces the old file only when it is complete on the disk (WriteSong). A
// save that fails shows "Save failed" with the reason, and leaves the old
// file as it was.
#include "tracker/songdlg.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "console/keyb.h"
#include "console/textutil.h"
#include "model/bank.h"
#include "model/song.h"
#include "platform/files/dosfile.h"
#include "songfile/songfile.h"
#include "tracker/dialogs.h"
#include "tracker/namebox.h"
#include "tracker/screen.h"
#include "tracker/undo.h"
#include "tracker/unsaved.h"

char song_name[FILENAME_MAX] = "";

namespace {

// The file a confirmed name stands for (FileFor), and a host name as the PC
// shows it.
char file_name[FILENAME_MAX];
char shown[FILENAME_MAX];


// What a host error number means for a name, in at most 14 characters;
// null for the rare ones, which the message says nothing more about.
const char* Reason(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return "No such folder";
    case EACCES:
    case EPERM: return "No permission";
    case EISDIR: return "Is a folder";
    case ENAMETOOLONG: return "Name too long";
    case EROFS: return "Read-only disk";
    case ENOSPC:
    case EDQUOT: return "Disk full";
    case EFBIG: return "File too large";
    case ELOOP: return "Too many links";
    default: return nullptr;
  }
}

// The problems a name can have before any file is looked at.
enum class NameUse : int8_t { kOk, kNoFileName, kTooLong };

// The file that the host name `name` stands for, into file_name: ".QVX"
// added when its last part has no extension, then the exact name or a file
// whose name matches it without case; the name itself when there is none.
NameUse FileFor(const char* name) {
  const char* slash = std::strrchr(name, '/');
  const char* last = slash != nullptr ? slash + 1 : name;
  if (*last == 0 || std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0) return NameUse::kNoFileName;
  const bool extension = std::strchr(last + 1, '.') != nullptr;
  const char* ending = extension ? "" : ".QVX";
  const size_t last_len = std::strlen(last) + std::strlen(ending);
  char with[FILENAME_MAX];
  if (last_len > static_cast<size_t>(kHostNameMax) ||
      std::snprintf(with, sizeof with, "%s%s", name, ending) >= static_cast<int>(sizeof with)) {
    return NameUse::kTooLong;
  }
  if (!FindFileNoCase(with, file_name, static_cast<int>(sizeof file_name))) {
    std::memcpy(file_name, with, sizeof file_name);
  }
  return NameUse::kOk;
}

// A name of the current folder, or the name itself.
void SetSongName(const char* name) { std::snprintf(song_name, sizeof song_name, "%s", name); }

// Refuses an unusable name with its message box: 1 when it was refused.
int16_t Refused(NameUse use) {
  if (use == NameUse::kNoFileName) {
    MessageBox("No file name");
  } else if (use == NameUse::kTooLong) {
    MessageBox("Name too long");
  } else {
    return 0;
  }
  return 1;
}

}  // namespace

void SaveSong() {
  // The confirmation names the file written, in its case on the disk.
  const char* saved = nullptr;
  if (song_name[0] != 0) {
    OfferName(song_name);
  } else {
    ClearField();
  }
  if (AskFileName("Save as", 0)) {
    const NameUse use = chosen_name[0] == 0 ? NameUse::kTooLong : FileFor(chosen_name);
    if (!Refused(use)) {
      if (WriteSong(file_name)) {
        MarkSongSaved();
        SetSongName(file_name);
        saved = song_name;
      } else {
        MessageBox("Save failed", Reason(FileErrorNumber()));
      }
    }
  }
  DrawScreen();
  if (saved != nullptr) ShowNameMessage("Saved ", saved);
  ShowCursor();
}

void LoadSong() {
  const int16_t x = act_x;
  const int16_t y = act_y;
  // Unsaved changes are given up only when the user says so; Cancel keeps
  // the song and its undo history as they were.
  if (SongChanged()) {
    const int16_t discard = ConfirmBox("Do you really want to load?", "Unsaved changes will be lost");
    act_x = x;
    act_y = y;
    DrawScreen();
    if (!discard) {
      ShowCursor();
      return;
    }
  }
  ClearField();
  if (AskFileName("Load file", 1)) {
    const NameUse use = chosen_name[0] == 0 ? NameUse::kTooLong : FileFor(chosen_name);
    if (!Refused(use)) {
      const int8_t result = ReadSong(file_name);
      if (result == 0) {
        // A file that is there but cannot be read (no permission, a FIFO
        // without a writer, a device, a folder) is not a missing one.
        if (FileExists(file_name)) {
          MessageBox("Cannot read", FileErrorNumber() == ENOENT ? nullptr : Reason(FileErrorNumber()));
        } else {
          MessageBox("File not found");
        }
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
        SetSongName(file_name);
      }
    }
  }
  DrawScreen();
  ShowCursor();
}

int16_t OpenSong(const char* name, char* why, int size) {
  const NameUse use = FileFor(name);
  if (use != NameUse::kOk) {
    std::snprintf(why, static_cast<size_t>(size), "Cannot open %s: %s", name,
                  use == NameUse::kTooLong ? "File name too long" : "Is a folder");
    return 0;
  }
  const int8_t result = ReadSong(file_name);
  if (result == 1) {
    SendInstruments();
    SetSongName(file_name);
    return 1;
  }
  if (result == 2) {
    std::snprintf(why, static_cast<size_t>(size), "Not a functional QVX file: %s", file_name);
    return 0;
  }
  // A name with no file behind it is a new song, when its folder is there
  // to save it in.
  if (FileErrorNumber() == ENOENT) {
    const char* slash = std::strrchr(file_name, '/');
    char folder[FILENAME_MAX];
    std::snprintf(folder, sizeof folder, "%.*s", slash != nullptr ? static_cast<int>(slash - file_name + 1) : 0,
                  file_name);
    if (folder[0] == 0 || FileExists(folder)) {
      SetSongName(file_name);
      return 2;
    }
  }
  std::snprintf(why, static_cast<size_t>(size), "Cannot open %s: %s", file_name, FileError());
  return 0;
}

void ShowNameMessage(const char* text, const char* name) {
  constexpr size_t kRoom = 34;
  PcFileName(name, shown, static_cast<int>(sizeof shown));
  const size_t len = std::strlen(shown);
  const size_t room = kRoom - std::strlen(text);
  if (len <= room) {
    DrawMessage(text, shown);
    return;
  }
  char tail[kRoom + 1];
  std::snprintf(tail, sizeof tail, "...%s", shown + len - (room - 3));
  DrawMessage(text, tail);
}
