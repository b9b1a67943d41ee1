// Block selection and the clipboard. A block is marked by moving its corner
// with the selection keys; the clipboard holds a block, a whole track or the
// whole pattern (cells only, never the effects lanes) and survives a change
// of pattern, so it can be pasted into any pattern.
#include "tracker/block.h"

#include "console/textutil.h"
#include "model/bank.h"
#include "model/song.h"
#include "tracker/screen.h"

namespace {


int Min(int a, int b) { return a < b ? a : b; }
int Max(int a, int b) { return a > b ? a : b; }

// The selection's rectangle, corners in order and kept inside the pattern.
struct Rect {
  // Inclusive bounds: x counts tracks, y counts rows.
  int x1, x2, y1, y2;
};

// A corner may have been dragged either way, so x1 5 and x2 2 become tracks 2 to 5. Only the upper
// ends are limited; a start past the edge gives an empty range and the callers' loops do nothing.
Rect Ordered(const SELECTION_BLOCK& s) {
  Rect q;
  q.x1 = Min(s.x1, s.x2);
  q.x2 = Min(Max(s.x1, s.x2), kTracks - 1);
  q.y1 = Min(s.y1, s.y2);
  q.y2 = Min(Max(s.y1, s.y2), kRows - 1);
  return q;
}

}  // namespace

void MakeSelection(int16_t type) {
  int t = CursorTrack();
  int r = CursorRow();
  // Types 2 and 3 come from copying a track or pattern; a selection key starts afresh from those
  // too.
  if (selection.type != 1) {
    selection.type = 1;
    selection.x1 = selection.x2 = static_cast<uint8_t>(t);
    selection.y1 = selection.y2 = static_cast<uint8_t>(r);
    DrawPattern();
    return;
  }
  // The cursor has left the moving corner (x2, y2), so this key only drops the block; the next one
  // starts a new one.
  if (selection.x2 != t || selection.y2 != r) {
    selection.type = 0;
    DrawPattern();
    return;
  }
  // The corner and the cursor must move together, or the check above drops the block at the next
  // key. At the edge of the view the view scrolls instead of the cursor.
  switch (type) {
    case 0:  // up
      if (r > 0) {
        selection.y2--;
        if (act_y > 4) {
          act_y--;
        } else {
          act_row--;
          DrawEffectsPattern();
        }
      }
      break;
    case 1:  // right
      if (t < kTracks - 1) {
        selection.x2++;
        // A track is 12 columns wide, so the cursor keeps its field: 50 becomes 62, while from 62
        // the view moves on one track.
        if (act_x < 61) {
          act_x = static_cast<int16_t>(act_x + 12);
        } else {
          act_track++;
        }
      }
      break;
    case 2:  // down
      if (r < kRows - 1) {
        selection.y2++;
        if (act_y < 23) {
          act_y++;
        } else {
          act_row++;
          DrawEffectsPattern();
        }
      }
      break;
    case 3:  // left
      if (t > 0) {
        selection.x2--;
        if (act_x > 12) {
          act_x = static_cast<int16_t>(act_x - 12);
        } else {
          act_track--;
        }
      }
      break;
    default:
      break;
  }
  DrawPattern();
  GotoXY(static_cast<uint8_t>(act_x), static_cast<uint8_t>(act_y));
}

void ClearSelection() {
  if (selection.type == 0) return;
  Rect q = Ordered(selection);
  for (int b = q.y1; b <= q.y2; b++) {
    for (int a = q.x1; a <= q.x2; a++) {
      SetRecord(static_cast<uint8_t>(a), static_cast<uint8_t>(b), 0, 0xFF, 0xFF, 0, 0);
    }
  }
  DrawPattern();
}

// Cells keep their own track and row in the clipboard; PasteSelection works out the shift from
// sel_made.
void CopySelection() {
  if (selection.type == 0) return;
  Rect q = Ordered(selection);
  sel_made.x1 = static_cast<uint8_t>(q.x1);
  sel_made.x2 = static_cast<uint8_t>(q.x2);
  sel_made.y1 = static_cast<uint8_t>(q.y1);
  sel_made.y2 = static_cast<uint8_t>(q.y2);
  sel_made.type = selection.type;
  for (int a = q.x1; a <= q.x2; a++) {
    for (int b = q.y1; b <= q.y2; b++) {
      selection_pattern.track[a].row[b] = pattern.track[a].row[b];
    }
  }
}

void PasteSelection() {
  int t = CursorTrack();
  int r = CursorRow();
  if (sel_made.type == 0) return;
  Rect q = Ordered(sel_made);
  for (int a = q.x1; a <= q.x2; a++) {
    for (int b = q.y1; b <= q.y2; b++) {
      int dt = a, dr = b;
      if (sel_made.type == 1) {
        // A block copied from rows 10 to 12 and pasted at row 62 fills rows 62 and 63; its third
        // row would be 64 and is skipped below.
        dt = t + (a - q.x1);
        dr = r + (b - q.y1);
      } else if (sel_made.type == 2) {
        dt = t;
      }
      if (dt < 0 || dt >= kTracks || dr < 0 || dr >= kRows) continue;
      const RECORD& c = selection_pattern.track[a].row[b];
      SetRecord(static_cast<uint8_t>(dt), static_cast<uint8_t>(dr), c.note, c.velocity, c.channel,
                c.effect, c.effect_value);
    }
  }
  DrawPattern();
}
