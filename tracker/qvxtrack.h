// The editor program: command loop, note and field entry, row and track
// editing, block selection and clipboard, screen, instrument dialog, pattern
// list operations and the song file dialogs.
#pragma once

#include <cstdint>

// Command loop.
void EditPattern();
void GetActualColumn();
void DecideOnExit();

// Note and field entry.
void EditNotes(int8_t k);

// Row and track editing (track 0-11, or 255 for all).
void DeleteRecord(uint8_t track);
void InsertRecord(uint8_t track);
void ClearTrack(uint8_t track);

// Block selection and clipboard.
void MakeSelection(int16_t type);
void ClearSelection();
void CopySelection();
void PasteSelection();

// Screen.
void DrawScreen();
void DrawPattern();
void DrawRecord(int16_t x, int16_t y, int16_t track, int16_t row);
void DrawEffectsPattern();
void DrawInfo();

// Instrument and channel dialog.
void ChooseInstruments();
void DrawInstrumentList(int16_t first, int16_t sel);
void DrawVelocityList();

// Pattern list.
void InsertPattern();
void DeletePattern();
void DeleteSong();

// Song file dialogs.
void SaveSong();
void LoadSong();

// The editor's main.
int TrackerMain(int argc, char** argv);

// Unsaved work. MarkSongSaved() records the song as it is now (after
// start-up, a save and a load); SongChanged() is 1 when the song differs from
// that; RescueSong() writes a changed song, edit buffer included, to a new
// rescue file in the current folder and tells the user its name.
void MarkSongSaved();
int16_t SongChanged();
void RescueSong();
// Name of the rescue file that RescueSong() wrote; empty when it wrote none.
extern char rescue_name[16];
