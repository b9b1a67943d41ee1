// Row and track editing: each takes a track 0 to 11, or kAllTracks,
// moves or clears the track's effects lane together with its cells, and
// redraws the grid and the effects lane.
#pragma once

#include <cstdint>

constexpr uint8_t kAllTracks = 0xFF;  // all twelve tracks

// Deletes the cursor row; the rows below move up and row 63 becomes empty.
void DeleteRecord(uint8_t track);
// Inserts an empty row at the cursor row; row 63 is lost.
void InsertRecord(uint8_t track);
// Empties all 64 rows.
void ClearTrack(uint8_t track);
