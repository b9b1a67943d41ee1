// The editor's record of unsaved work and the rescue file.
#pragma once

#include <cstdint>

// Records the song as it is now (after start-up, a save and a load).
void MarkSongSaved();
// 1 when the song differs from what MarkSongSaved recorded; 0 when it does
// not or nothing was recorded.
int16_t SongChanged();
// Writes a changed song, edit buffer included, to a new rescue file
// RESCUEn.QVX in the current folder (n 1 to 99); stops playback and takes
// the edits back from the bank first. rescue_name names the file written.
void RescueSong();
// Name of the rescue file that RescueSong() wrote; empty when it wrote none.
extern char rescue_name[16];
