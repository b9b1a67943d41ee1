// Row and track editing: rows move whole (cell and effects-lane entry), in
// one track or in all, the vacated row is empty, and the grid and lane are
// redrawn.
#include "tests/support/editor_fixture.h"

namespace {

// Fills a pattern of 12 tracks and 64 rows with non-empty data, keeps a copy in orig, and checks
// DeleteRecord, InsertRecord and ClearTrack against shifted ranges of that copy. The calls work on
// the shared global pattern, so tests that loop over cases restore it from orig before each one.
// The last test reads the screen text after each edit instead.
class RowEditing : public EditorFixture {
 protected:
  PATTERN orig;

  void SetUp() override {
    EditorFixture::SetUp();
    // Every cell and lane entry distinct.
    for (int t = 0; t < 12; t++) {
      for (int r = 0; r < 64; r++) {
        pattern.track[t].row[r] = {static_cast<uint8_t>(1 + (t * 64 + r) % 127), static_cast<uint8_t>(t % 9),
                                   static_cast<uint8_t>(r), 0x44, static_cast<uint8_t>(t)};
        pattern.track[t].effect[r] = {0x56, static_cast<uint8_t>(t * 64 + r)};
      }
    }
    orig = pattern;
  }

  void AtRow(int r) {
    // The top row stops at 44, so that 20 rows fill the view; row 63 gives act_row 44 and act_y
    // 23, row 20 gives 20 and 4.
    act_row = static_cast<int16_t>(r < 44 ? r : 44);
    act_y = static_cast<int16_t>(4 + r - act_row);
  }

  static bool SameRows(int t, int from, int orig_from, int n, const PATTERN& o) {
    // A cell takes 5 bytes and a lane entry 2. With n 0 nothing is compared and the result is
    // true, as for the rows before row 0.
    return std::memcmp(&pattern.track[t].row[from], &o.track[t].row[orig_from], 5 * n) == 0 &&
           std::memcmp(&pattern.track[t].effect[from], &o.track[t].effect[orig_from], 2 * n) == 0;
  }
  static bool RowEmpty(int t, int r) {
    return Get(t, r) == kEmpty && pattern.track[t].effect[r].type == 0 && pattern.track[t].effect[r].value == 0;
  }
  bool TrackUnchanged(int t) const { return SameRows(t, 0, 0, 64, orig); }
};

struct ShiftCase {
  uint8_t track;
  int row;
};
// 0xFF stands for all tracks; rows 0 and 63 are the ends, where one of the compared ranges is
// empty.
const ShiftCase kShiftCases[] = {{3, 0}, {3, 20}, {3, 63}, {0xFF, 10}, {11, 44}};

TEST_F(RowEditing, DeleteMovesRowsUpAndEmptiesRow63) {
  for (const ShiftCase& c : kShiftCases) {
    SCOPED_TRACE(testing::Message() << "track " << int(c.track) << " row " << c.row);
    pattern = orig;
    AtRow(c.row);
    int16_t x = act_x, y = act_y, ar = act_row;
    DeleteRecord(c.track);
    for (int t = 0; t < 12; t++) {
      if (c.track != 0xFF && t != c.track) {
        EXPECT_TRUE(TrackUnchanged(t)) << t;
        continue;
      }
      EXPECT_TRUE(SameRows(t, 0, 0, c.row, orig)) << t;
      // For row 20, rows 20 to 62 must hold the old rows 21 to 63.
      EXPECT_TRUE(SameRows(t, c.row, c.row + 1, 63 - c.row, orig)) << t;
      EXPECT_TRUE(RowEmpty(t, 63)) << t;
    }
    EXPECT_EQ(act_x, x);
    EXPECT_EQ(act_y, y);
    EXPECT_EQ(act_row, ar);
  }
}

TEST_F(RowEditing, InsertMovesRowsDownAndEmptiesTheCursorRow) {
  for (const ShiftCase& c : kShiftCases) {
    SCOPED_TRACE(testing::Message() << "track " << int(c.track) << " row " << c.row);
    pattern = orig;
    AtRow(c.row);
    InsertRecord(c.track);
    for (int t = 0; t < 12; t++) {
      if (c.track != 0xFF && t != c.track) {
        EXPECT_TRUE(TrackUnchanged(t)) << t;
        continue;
      }
      EXPECT_TRUE(SameRows(t, 0, 0, c.row, orig)) << t;
      EXPECT_TRUE(RowEmpty(t, c.row)) << t;
      // The old row 63 drops out: for row 20, rows 21 to 63 hold the old 20 to 62.
      EXPECT_TRUE(SameRows(t, c.row + 1, c.row, 63 - c.row, orig)) << t;
    }
  }
}

TEST_F(RowEditing, InsertThenDeleteRestoresAllButRow63) {
  AtRow(17);
  InsertRecord(5);
  DeleteRecord(5);
  EXPECT_TRUE(SameRows(5, 0, 0, 63, orig));
  EXPECT_TRUE(RowEmpty(5, 63));
}

TEST_F(RowEditing, ClearTrack) {
  ClearTrack(4);
  for (int t = 0; t < 12; t++) {
    if (t == 4) {
      for (int r = 0; r < 64; r++) EXPECT_TRUE(RowEmpty(4, r)) << r;
    } else {
      EXPECT_TRUE(TrackUnchanged(t)) << t;
    }
  }
  ClearTrack(0xFF);
  // The image of an empty pattern: per track 64 empty cells, then 128 zero bytes.
  for (int t = 0; t < 12; t++) {
    // A track takes 448 bytes, 64 * 5 for cells and 64 * 2 for the lane, which therefore starts at
    // offset 320.
    for (int r = 0; r < 64; r++) {
      EXPECT_EQ(0, std::memcmp(Image() + 448 * t + 5 * r, kEmpty.data(), 5));
    }
    for (int i = 0; i < 128; i++) EXPECT_EQ(Image()[448 * t + 320 + i], 0);
  }
  EXPECT_EQ(Text(2, 4, 11), "... . .....");
  EXPECT_EQ(Text(62, 23, 11), "... . .....");
  EXPECT_EQ(Text(75, 4, 3), "...");
}

TEST_F(RowEditing, RedrawsGridAndTheLaneOfTrack1) {
  AtRow(0);
  act_x = 14;  // track 1
  DrawScreen();
  EXPECT_EQ(Text(75, 4, 3), "V40");  // lane of track 1, row 0: value 64
  DeleteRecord(1);
  EXPECT_EQ(Text(75, 4, 3), "V41");
  EXPECT_EQ(Text(75, 23, 3), "V54");
  act_x = 26;  // track 2: the lane shown does not move
  InsertRecord(2);
  EXPECT_EQ(Text(75, 4, 3), "V41");
  EXPECT_EQ(Text(26, 4, 11), "... . .....");
}

}  // namespace
