// The editor screen, cell by cell: characters and attributes of the whole
// screen after a full redraw, the cell formats, the block highlight, the
// information panel, the headers, row numbers and the effects lane.
#include <array>

#include "tests/support/editor_fixture.h"

namespace tracktest {
namespace {

struct Cell {
  uint8_t ch;
  uint8_t attr;
  bool operator==(const Cell&) const = default;
};
using Screen = std::array<Cell, 2000>;

Screen Read() {
  Screen s;
  for (int i = 0; i < 2000; i++) s[i] = {VideoMemory()[i * 2], VideoMemory()[i * 2 + 1]};
  return s;
}

void Put(Screen& s, int x, int y, const std::string& text, uint8_t attr) {
  for (size_t i = 0; i < text.size(); i++) s[y * 80 + x + static_cast<int>(i)] = {static_cast<uint8_t>(text[i]), attr};
}

// Compares two screens; reports the first few differing cells.
::testing::AssertionResult SameScreen(const Screen& want, const Screen& got) {
  int shown = 0;
  std::string msg;
  for (int i = 0; i < 2000; i++) {
    if (want[i] == got[i]) continue;
    if (shown++ < 8) {
      char line[96];
      snprintf(line, sizeof line, "(%d,%d): want %02X/%02X got %02X/%02X\n", i % 80, i / 80, want[i].ch,
               want[i].attr, got[i].ch, got[i].attr);
      msg += line;
    }
  }
  if (shown == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << shown << " cells differ\n" << msg;
}

std::string Hex2(int v) {
  char b[3];
  snprintf(b, sizeof b, "%02X", v);
  return b;
}

class ScreenTest : public Editor {
 protected:
  void SetUp() override {
    Editor::SetUp();
    ClearPattern();
  }
};

// The screen of a freshly started editor, built from the screen map.
TEST_F(ScreenTest, FreshScreenMatchesTheMapCellByCell) {
  FillScreen();
  DrawScreen();

  Screen want;
  want.fill({kFrame, 0x67});
  // Information panel.
  Put(want, 41, 1, "Pattern:", 0x6F);
  Put(want, 49, 1, "   0", 0x0F);
  Put(want, 53, 1, "/", 0x6F);
  Put(want, 54, 1, "  0", 0x0F);
  Put(want, 58, 1, "Channel:", 0x6F);
  Put(want, 66, 1, " 1 - SlapBas2", 0x0F);
  Put(want, 43, 2, "Speed:", 0x6F);
  Put(want, 49, 2, " 50", 0x0F);
  Put(want, 59, 2, "Octave:", 0x6F);
  Put(want, 66, 2, " 3", 0x0F);
  // Track headers and the effects lane header.
  for (int i = 0; i < 6; i++) {
    Put(want, 2 + 12 * i, 3, "           ", 0x1F);
    Put(want, 7 + 12 * i, 3, std::to_string(i), 0x1F);
  }
  Put(want, 75, 3, "<1>", 0x1F);
  // Grid rows.
  for (int r = 0; r < 20; r++) {
    const int y = 4 + r;
    Put(want, 0, y, Hex2(r), 0x6F);
    Put(want, 73, y, Hex2(r), 0x6F);
    for (int i = 0; i < 6; i++) Put(want, 2 + 12 * i, y, "... . .....", r % 4 == 0 ? 0x0E : 0x07);
    for (int x = 13; x <= 61; x += 12) want[y * 80 + x] = {kFrame, 0x06};
    Put(want, 75, y, "...", 0x07);
  }
  EXPECT_TRUE(SameScreen(want, Read()));

  REGS r{};
  r.ax = 0x0300;
  Int86(0x10, &r);
  EXPECT_EQ(RegHigh(r.dx), 4);  // cursor on (act_x, act_y)
  EXPECT_EQ(RegLow(r.dx), 2);
}

struct CellCase {
  const char* name;
  RECORD rec;
  int16_t row;
  const char* text;
  std::array<uint8_t, 11> attrs;
};

// Cell formats: what each field shows, and in which colour.
TEST_F(ScreenTest, CellFormats) {
  const CellCase cases[] = {
      {"note-off, accent row", {128, 0xFF, 0xFF, 0, 0}, 0, "--- . .....",
       {0x0A, 0x0A, 0x0A, 0x0E, 0x0E, 0x0E, 0x0E, 0x0E, 0x0E, 0x0E, 0x0E}},
      {"note-off, plain row", {128, 0xFF, 0xFF, 0, 0}, 1, "--- . .....",
       {0x02, 0x02, 0x02, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07}},
      {"typed note 61 ch 1", {61, 1, 0xFF, 0, 0}, 1, "C#5 1 .....",
       {0x02, 0x02, 0x02, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07}},
      {"typed note 61 ch 1, accent", {61, 1, 0xFF, 0, 0}, 8, "C#5 1 .....",
       {0x0A, 0x0A, 0x0A, 0x0F, 0x0F, 0x0F, 0x0E, 0x0E, 0x0E, 0x0E, 0x0E}},
      {"all fields, accent", {12, 0, 0x40, 0x44, 0x1F}, 4, "C 1 0 40D1F",
       {0x0A, 0x0A, 0x0A, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0B, 0x0B, 0x0B}},
      {"all fields, plain", {108, 8, 0x7F, 0x44, 0x00}, 3, "C 9 8 7FD00",
       {0x02, 0x02, 0x02, 0x07, 0x07, 0x07, 0x07, 0x07, 0x03, 0x03, 0x03}},
      {"velocity without channel is yellow on accent", {128, 0xFF, 0x30, 0, 0}, 0, "--- . 30...",
       {0x0A, 0x0A, 0x0A, 0x0E, 0x0E, 0x0E, 0x0E, 0x0E, 0x0E, 0x0E, 0x0E}},
      {"octave 10 loses its second digit", {124, 2, 0xFF, 0, 0}, 1, "E 1 2 .....",
       {0x02, 0x02, 0x02, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07}},
      {"two-digit channel from a file", {60, 12, 0xFF, 0, 0}, 1, "C 5 12.....",
       {0x02, 0x02, 0x02, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07}},
      {"unknown effect letter", {60, 1, 0xFF, 'X', 0xFF}, 2, "C 5 1 ..XFF",
       {0x02, 0x02, 0x02, 0x07, 0x07, 0x07, 0x07, 0x07, 0x03, 0x03, 0x03}},
      {"note above 128 shows empty", {200, 3, 0x40, 0x44, 5}, 0, "... . .....",
       {0x0E, 0x0E, 0x0E, 0x0E, 0x0E, 0x0E, 0x0E, 0x0E, 0x0E, 0x0E, 0x0E}},
      {"note 0 shows empty whatever else", {0, 3, 0x40, 0x44, 5}, 1, "... . .....",
       {0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07}},
  };
  for (const CellCase& c : cases) {
    SCOPED_TRACE(c.name);
    pattern.track[5].row[c.row] = c.rec;
    FillScreen();
    DrawRecord(30, 7, 5, c.row);
    EXPECT_EQ(Text(30, 7, 11), c.text);
    for (int i = 0; i < 11; i++) EXPECT_EQ(Attr(30 + i, 7), c.attrs[i]) << "offset " << i;
    EXPECT_EQ(Char(29, 7), 0x01);  // nothing outside the cell
    EXPECT_EQ(Char(41, 7), 0x01);
  }
}

// A block is solid red from its smaller to its larger corner, whichever
// corner the marking started from; other selection types show nothing.
TEST_F(ScreenTest, BlockHighlight) {
  pattern.track[2].row[9] = {61, 1, 0xFF, 0, 0};
  for (SELECTION_BLOCK sel : {SELECTION_BLOCK{3, 1, 10, 8, 1}, SELECTION_BLOCK{1, 3, 8, 10, 1}}) {
    selection = sel;
    DrawScreen();
    for (int t = 0; t < 6; t++) {
      for (int r = 0; r < 20; r++) {
        const bool inside = t >= 1 && t <= 3 && r >= 8 && r <= 10;
        for (int i = 0; i < 11; i++) {
          ASSERT_EQ(Attr(2 + 12 * t + i, 4 + r) >> 4, inside ? 4 : 0) << "track " << t << " row " << r;
        }
      }
    }
    EXPECT_EQ(Attr(25, 12), 0x06);  // separators keep their colour
    EXPECT_EQ(Attr(75, 12), 0x07);  // the effects lane is never highlighted
  }
  EXPECT_EQ(Attr(26, 13), 0x42);  // the note C#5 keeps its foreground on red

  for (uint8_t type : {uint8_t{0}, uint8_t{2}, uint8_t{3}}) {
    selection = {1, 3, 8, 10, type};
    DrawPattern();
    for (int x = 2; x <= 72; x++) EXPECT_NE(Attr(x, 13) >> 4, 4) << "type " << int(type);
  }
}

TEST_F(ScreenTest, InformationPanelFields) {
  struct Case {
    int16_t value;
    const char* field;
  } cases[] = {{0, "  0"}, {7, "  7"}, {42, " 42"}, {123, "123"}};
  for (const Case& c : cases) {
    act_pattern = c.value;
    num_patterns = c.value;
    speed = c.value;
    FillScreen();
    DrawInfo();
    EXPECT_EQ(Text(49, 1, 8), std::string(" ") + c.field + "/" + c.field);
    EXPECT_EQ(Text(49, 2, 3), c.field);
  }
  // The rhythm channel's name, and the cells DrawInfo leaves alone.
  act_channel = 0;
  act_octave = 9;
  FillScreen();
  DrawInfo();
  EXPECT_EQ(Text(58, 1, 21), "Channel: 0 - <Rhytm> ");
  EXPECT_EQ(Text(59, 2, 9), "Octave: 9");
  EXPECT_EQ(Char(57, 1), 0x01);
  EXPECT_EQ(Char(52, 2), 0x01);
  EXPECT_EQ(Char(68, 2), 0x01);
  // A program number past the name table (only from a foreign file).
  act_channel = 3;
  instruments[3] = 200;
  DrawInfo();
  EXPECT_EQ(Text(66, 1, 13), " 3 - " + std::string(8, ' '));
}

TEST_F(ScreenTest, HeadersAndRowNumbersFollowTheView) {
  act_track = 6;
  act_row = 44;
  pattern.track[11].row[63] = {128, 0xFF, 0xFF, 0, 0};
  DrawScreen();
  EXPECT_EQ(Text(2, 3, 11), "     6     ");
  EXPECT_EQ(Text(50, 3, 11), "     10    ");
  EXPECT_EQ(Text(62, 3, 11), "     11    ");
  EXPECT_EQ(Char(13, 3), kFrame);
  EXPECT_EQ(Text(0, 4, 2), "2C");
  EXPECT_EQ(Text(73, 4, 2), "2C");
  EXPECT_EQ(Text(0, 23, 2), "3F");
  EXPECT_EQ(Text(73, 23, 2), "3F");
  EXPECT_EQ(Text(62, 23, 11), "--- . .....");  // track 11, row 63
  EXPECT_EQ(Attr(62, 23), 0x02);
  EXPECT_EQ(Attr(62, 20), 0x0E);  // row 60 is an accent row
}

TEST_F(ScreenTest, EffectsLane) {
  pattern.track[1].effect[2] = {0x56, 0x2A};
  pattern.track[1].effect[3] = {0x41, 0x10};  // unknown type: cells left alone
  pattern.track[0].effect[4] = {0x56, 0x11};  // other tracks are not shown
  FillScreen();
  DrawEffectsPattern();
  EXPECT_EQ(Text(75, 4, 3), "...");
  EXPECT_EQ(Text(75, 6, 3), "V2A");
  EXPECT_EQ(Attr(75, 6), 0x07);
  EXPECT_EQ(Text(75, 7, 3), "\x01\x01\x01");
  EXPECT_EQ(Text(75, 8, 3), "...");
  EXPECT_EQ(Text(75, 3, 3), "<1>");
  EXPECT_EQ(Attr(76, 3), 0x1F);
}

}  // namespace
}  // namespace tracktest
