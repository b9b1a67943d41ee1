// The editor's record of unsaved work and the rescue file.
#pragma once

#include <cstdint>
#include <cstdio>

// Records the song as it is now (after start-up, a save and a load).
void MarkSongSaved();
// 1 when the song differs from what MarkSongSaved recorded; 0 when it does
// not or nothing was recorded.
int16_t SongChanged();
// Writes a changed song, edit buffer included, to a new rescue file
// RESCUEn.QVX (n 1 to 99) in the current folder, else in $HOME, else in the
// system's temporary folder; stops playback and takes the edits back from
// the bank first. rescue_name names the file written.
void RescueSong();
// Name of the rescue file that RescueSong() wrote (with its folder unless it
// is the current one); empty when it wrote none.
extern char rescue_name[FILENAME_MAX];
// 1 when RescueSong() had a changed song to keep and no folder took it.
extern int16_t rescue_lost;
