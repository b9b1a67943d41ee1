// Row and track editing: delete and insert rows at the cursor row and clear
// whole tracks, in one track or in all twelve. A track's effects lane moves
// and clears together with its cells, row for row.
#include "tracker/rows.h"

#include "model/bank.h"
#include "model/song.h"
#include "tracker/screen.h"

namespace {


// The tracks an operation works on: `track` alone, or all of them for 0xFF.
// Any other value names no track and selects none.
void TrackRange(uint8_t track, int& first, int& last) {
  if (track == kAllTracks) {
    first = 0;
    last = kTracks - 1;
  } else if (track < kTracks) {
    first = track;
    last = track;
  } else {
    first = 0;
    last = -1;
  }
}


void EmptyRow(int track, int row) {
  SetRecord(static_cast<uint8_t>(track), static_cast<uint8_t>(row), 0, 0xFF, 0xFF, 0, 0);
  pattern.track[track].effect[row].type = 0;
  pattern.track[track].effect[row].value = 0;
}

void Redraw() {
  DrawPattern();
  DrawEffectsPattern();
}

}  // namespace

void DeleteRecord(uint8_t track) {
  int r = CursorRow();
  int first = 0, last = 0;
  TrackRange(track, first, last);
  if (r >= 0 && r < kRows) {
    for (int h = first; h <= last; h++) {
      TRACK& t = pattern.track[h];
      for (int i = r; i < kRows - 1; i++) {
        t.row[i] = t.row[i + 1];
        t.effect[i] = t.effect[i + 1];
      }
      EmptyRow(h, kRows - 1);
    }
  }
  Redraw();
}

void InsertRecord(uint8_t track) {
  int r = CursorRow();
  int first = 0, last = 0;
  TrackRange(track, first, last);
  if (r >= 0 && r < kRows) {
    for (int h = first; h <= last; h++) {
      TRACK& t = pattern.track[h];
      for (int i = kRows - 1; i > r; i--) {
        t.row[i] = t.row[i - 1];
        t.effect[i] = t.effect[i - 1];
      }
      EmptyRow(h, r);
    }
  }
  Redraw();
}

void ClearTrack(uint8_t track) {
  int first = 0, last = 0;
  TrackRange(track, first, last);
  for (int h = first; h <= last; h++) {
    for (int i = 0; i < kRows; i++) EmptyRow(h, i);
  }
  Redraw();
}
