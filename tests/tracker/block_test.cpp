// Block selection and the clipboard: marking in both corner orders, the red
// highlight, cancel, edges and scrolling, copy, clear, and pastes of blocks,
// tracks and patterns with clipping at the pattern's edges.
#include <set>
#include <utility>

#include "tests/support/editor_fixture.h"

namespace {

using Cells = std::set<std::pair<int, int>>;  // (track, row)

class Block : public EditorFixture {
 protected:
  PATTERN orig;

  void SetUp() override {
    EditorFixture::SetUp();
    for (int t = 0; t < 12; t++) {
      for (int r = 0; r < 64; r++) {
        pattern.track[t].row[r] = {static_cast<uint8_t>(1 + (t * 7 + r) % 120), static_cast<uint8_t>(t % 9),
                                   static_cast<uint8_t>(r), 0, 0};
        pattern.track[t].effect[r] = {0x56, static_cast<uint8_t>(r)};
      }
    }
    orig = pattern;
  }

  // Cursor on field `field` of track t, row r, with the view at (vt, vr).
  static void At(int t, int r, int vt = 0, int vr = 0, int field = 0) {
    static const int kOffset[8] = {0, 2, 4, 6, 7, 8, 9, 10};
    act_track = static_cast<int16_t>(vt);
    act_row = static_cast<int16_t>(vr);
    act_x = static_cast<int16_t>(2 + 12 * (t - vt) + kOffset[field]);
    act_y = static_cast<int16_t>(4 + r - vr);
  }
  static int CurTrack() { return act_track + (act_x - 2) / 12; }
  static int CurRow() { return act_row + act_y - 4; }

  // Visible cells drawn on the red background.
  static Cells Highlighted() {
    Cells out;
    for (int i = 0; i < 6; i++) {
      for (int j = 0; j < 20; j++) {
        bool red = true;
        for (int k = 0; k < 11; k++) red = red && (Attr(2 + 12 * i + k, 4 + j) >> 4) == 4;
        if (red) out.insert({act_track + i, act_row + j});
      }
    }
    return out;
  }
  static Cells Rect(int t1, int t2, int r1, int r2) {
    Cells out;
    for (int t = t1; t <= t2; t++)
      for (int r = r1; r <= r2; r++) out.insert({t, r});
    return out;
  }
  // Cells of the edit buffer that differ from `o`, lanes included.
  static Cells Differs(const PATTERN& o) {
    Cells out;
    for (int t = 0; t < 12; t++)
      for (int r = 0; r < 64; r++)
        if (std::memcmp(&pattern.track[t].row[r], &o.track[t].row[r], 5) != 0 ||
            std::memcmp(&pattern.track[t].effect[r], &o.track[t].effect[r], 2) != 0)
          out.insert({t, r});
    return out;
  }
  static void Mark(std::initializer_list<int> dirs) {
    for (int d : dirs) MakeSelection(static_cast<int16_t>(d));
  }
};

TEST_F(Block, FirstKeyMarksTheCursorCellOnly) {
  At(2, 5, 0, 0, 3);
  DrawScreen();
  MakeSelection(2);
  EXPECT_EQ(selection.type, 1);
  EXPECT_EQ(CurTrack(), 2);
  EXPECT_EQ(CurRow(), 5);
  EXPECT_EQ(Highlighted(), Rect(2, 2, 5, 5));
  // Further keys carry the corner and the cursor, on the same field.
  Mark({2, 1});
  EXPECT_EQ(CurTrack(), 3);
  EXPECT_EQ(CurRow(), 6);
  EXPECT_EQ(act_x, 2 + 36 + 6);
  EXPECT_EQ(Highlighted(), Rect(2, 3, 5, 6));
}

struct OrderCase {
  const char* what;
  int t, r;
  std::initializer_list<int> keys;
};

TEST_F(Block, BothCornerOrdersGiveTheSameBlock) {
  const OrderCase cases[] = {
      {"down and right", 2, 5, {1, 1, 1, 2, 2, 2}},
      {"up and left", 4, 8, {3, 3, 3, 0, 0, 0}},
      {"up and right", 2, 8, {1, 1, 1, 0, 0, 0}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.what);
    pattern = orig;
    selection = {0, 0, 0, 0, 0};
    sel_made = {0, 0, 0, 0, 0};
    At(c.t, c.r);
    DrawScreen();
    Mark(c.keys);
    EXPECT_EQ(Highlighted(), Rect(2, 4, 5, 8));
    CopySelection();
    EXPECT_EQ(sel_made.x1, 2);
    EXPECT_EQ(sel_made.x2, 4);
    EXPECT_EQ(sel_made.y1, 5);
    EXPECT_EQ(sel_made.y2, 8);
    EXPECT_EQ(sel_made.type, 1);
    // Paste puts the block's top-left (smaller) corner on the cursor cell.
    At(7, 30, 6, 20);
    PasteSelection();
    EXPECT_EQ(Differs(orig), Rect(7, 9, 30, 33));
    EXPECT_EQ(Get(7, 30), (Cell{orig.track[2].row[5].note, 2, 5, 0, 0}));
    EXPECT_EQ(Get(9, 33), (Cell{orig.track[4].row[8].note, 4, 8, 0, 0}));
    // Clearing empties the block's cells (not the lanes) and keeps it marked.
    pattern = orig;
    ClearSelection();
    EXPECT_EQ(Differs(orig), Rect(2, 4, 5, 8));
    for (auto [t, r] : Rect(2, 4, 5, 8)) {
      EXPECT_EQ(Get(t, r), kEmpty);
      EXPECT_EQ(pattern.track[t].effect[r].type, 0x56);
    }
    EXPECT_EQ(selection.type, 1);
  }
}

TEST_F(Block, LeavingTheCornerCancels) {
  At(2, 5);
  DrawScreen();
  Mark({2, 2});
  act_x = static_cast<int16_t>(act_x + 4);  // another field of the same cell
  MakeSelection(2);
  EXPECT_EQ(selection.type, 1);
  EXPECT_EQ(Highlighted(), Rect(2, 2, 5, 7));
  act_y++;  // the cursor key moves to another cell
  MakeSelection(2);
  EXPECT_EQ(selection.type, 0);
  EXPECT_TRUE(Highlighted().empty());
  EXPECT_EQ(CurRow(), 8);
  MakeSelection(2);
  EXPECT_EQ(selection.type, 1);
  EXPECT_EQ(Highlighted(), Rect(2, 2, 8, 8));
}

TEST_F(Block, CornerStopsAtThePatternEdges) {
  struct Edge {
    int t, r, vt, vr, dir;
  };
  const Edge edges[] = {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 3}, {11, 63, 6, 44, 2}, {11, 63, 6, 44, 1}};
  for (const Edge& e : edges) {
    SCOPED_TRACE(e.dir);
    selection = {0, 0, 0, 0, 0};
    At(e.t, e.r, e.vt, e.vr);
    MakeSelection(static_cast<int16_t>(e.dir));
    MakeSelection(static_cast<int16_t>(e.dir));
    EXPECT_EQ(selection.x2, e.t);
    EXPECT_EQ(selection.y2, e.r);
    EXPECT_EQ(selection.type, 1);
    EXPECT_EQ(CurTrack(), e.t);
    EXPECT_EQ(CurRow(), e.r);
    EXPECT_EQ(act_track, e.vt);
    EXPECT_EQ(act_row, e.vr);
  }
}

TEST_F(Block, MarkingScrollsTheView) {
  At(5, 19);  // sixth grid column, last screen line
  DrawScreen();
  Mark({2, 2});  // the first key marks, the second scrolls
  EXPECT_EQ(act_row, 1);
  EXPECT_EQ(act_y, 23);
  EXPECT_EQ(Text(0, 4, 2), "01");
  EXPECT_EQ(Text(75, 23, 3), "V14");  // lane redrawn for row 20
  Mark({1});
  EXPECT_EQ(act_track, 1);
  EXPECT_EQ(act_x, 62);
  EXPECT_EQ(CurTrack(), 6);
  EXPECT_EQ(Text(7, 3, 1), "1");  // headers show tracks 1 to 6
  EXPECT_EQ(Highlighted(), Rect(5, 6, 19, 20));
  // And back: left from the first grid column, up from the first line.
  selection = {0, 0, 0, 0, 0};
  At(1, 1, 1, 1);
  Mark({3, 3, 0, 0});
  EXPECT_EQ(act_track, 0);
  EXPECT_EQ(act_row, 0);
  EXPECT_EQ(CurTrack(), 0);
  EXPECT_EQ(CurRow(), 0);
}

TEST_F(Block, PasteIsCutOffAtTheEdges) {
  selection = {0, 2, 0, 0, 1};  // three tracks
  CopySelection();
  At(10, 20, 6, 10);
  PasteSelection();
  EXPECT_EQ(Differs(orig), Rect(10, 11, 20, 20));
  EXPECT_EQ(Get(11, 20), (Cell{orig.track[1].row[0].note, 1, 0, 0, 0}));

  pattern = orig;
  selection = {3, 3, 20, 29, 1};  // ten rows
  CopySelection();
  At(3, 60, 0, 44);
  PasteSelection();
  EXPECT_EQ(Differs(orig), Rect(3, 3, 60, 63));
  EXPECT_EQ(Get(3, 63), (Cell{orig.track[3].row[23].note, 3, 23, 0, 0}));
}

TEST_F(Block, WholeTrackAndWholePattern) {
  // Whole track: into the cursor track at its own rows, whatever the cursor row.
  selection = {1, 1, 0, 63, 2};
  CopySelection();
  At(8, 33, 3, 20);
  PasteSelection();
  EXPECT_EQ(Differs(orig), Rect(8, 8, 0, 63));
  for (int r = 0; r < 64; r++) {
    EXPECT_EQ(0, std::memcmp(&pattern.track[8].row[r], &orig.track[1].row[r], 5));
    EXPECT_EQ(pattern.track[8].effect[r].value, r);  // lane stays
  }
  // Whole pattern: records back to their place, lanes as they are.
  pattern = orig;
  selection = {0, 11, 0, 63, 3};
  CopySelection();
  ClearPattern();
  pattern.track[1].effect[7] = {0x56, 0x77};
  At(9, 50, 6, 44);
  PasteSelection();
  EXPECT_EQ(0, std::memcmp(&pattern.track[1].row, &orig.track[1].row, sizeof orig.track[1].row));
  EXPECT_EQ(0, std::memcmp(&pattern.track[11].row, &orig.track[11].row, sizeof orig.track[11].row));
  EXPECT_EQ(pattern.track[1].effect[7].value, 0x77);
  EXPECT_EQ(pattern.track[1].effect[8].type, 0);
}

TEST_F(Block, ClipboardEdgeCases) {
  // An empty clipboard pastes nothing; a copy without a selection keeps the clipboard.
  At(4, 4);
  PasteSelection();
  EXPECT_TRUE(Differs(orig).empty());
  selection = {5, 5, 10, 10, 1};
  CopySelection();
  selection.type = 0;
  ClearSelection();
  EXPECT_TRUE(Differs(orig).empty());
  selection = {6, 6, 11, 11, 0};
  CopySelection();
  EXPECT_EQ(sel_made.x1, 5);
  EXPECT_EQ(sel_made.y1, 10);
  PasteSelection();
  EXPECT_EQ(Get(4, 4), (Cell{orig.track[5].row[10].note, 5, 10, 0, 0}));

  // A cleared block copies as empty cells, which overwrite the destination.
  pattern = orig;
  selection = {2, 3, 2, 3, 1};
  DrawScreen();
  ClearSelection();
  CopySelection();
  At(0, 0);
  PasteSelection();
  for (auto [t, r] : Rect(0, 1, 0, 1)) EXPECT_EQ(Get(t, r), kEmpty);
  // The marked block stays red after the copy and the paste.
  EXPECT_EQ(Highlighted(), Rect(2, 3, 2, 3));
}

}  // namespace
