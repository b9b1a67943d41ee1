// The command loop driven by keys: cursor and view movement, the channel,
// octave and speed limits, pattern switching, inserting and deleting
// patterns, deleting the song, the quit confirmation, the audition count,
// the key alternatives, and playback into a recording MPU-401.
#include <algorithm>

#include "platform/keycodes.h"
#include "tests/support/editor_fixture.h"

namespace tracktest {
namespace {

constexpr uint8_t kEsc = kKeyEsc;
constexpr uint8_t kEnter = kKeyEnter;

// The bank opens once the editor is up and closes before it is taken down, so a test body starts
// with an open bank and a drawn screen. No timer handler is installed at this level; a test that
// needs song time uses Playback below.
class Loop : public Editor {
 protected:
  void SetUp() override {
    Editor::SetUp();
    OpenBank();
    DrawScreen();
  }
  void TearDown() override {
    CloseBank();
    Editor::TearDown();
  }
};

struct View {
  int16_t x, y, row, track;
  bool operator==(const View&) const = default;
};
View Now() { return {act_x, act_y, act_row, act_track}; }
// Writes the globals directly, with no drawing and no range check, so the caller must give a
// position the editor could reach itself: y 4 to 23, row 0 to 44, track 0 to 6.
void Set(View v) {
  act_x = v.x;
  act_y = v.y;
  act_row = v.row;
  act_track = v.track;
}
// Found by argument-dependent lookup, so a failed EXPECT_EQ prints the four numbers instead of the
// raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const View& v) {
  return os << "{x " << v.x << ", y " << v.y << ", row " << v.row << ", track " << v.track << "}";
}

TEST_F(Loop, FieldByFieldAcrossACell) {
  // A cell has eight stops. The note takes columns 2 to 4 but is entered at 2 and 4, and the
  // blanks at 5 and 7 are skipped. The ninth value, 14, is the first stop of the next track, 2 +
  // 12.
  const int16_t right[] = {4, 6, 8, 9, 10, 11, 12, 14};
  for (int16_t want : right) {
    Press(Ext(kExtRight));
    EXPECT_EQ(act_x, want);
  }
  // The same stops backwards, crossing from track 1 into the last field of track 0 first.
  const int16_t left[] = {12, 11, 10, 9, 8, 6, 4, 2};
  for (int16_t want : left) {
    Press(Ext(kExtLeft));
    EXPECT_EQ(act_x, want);
  }
  Press(Ext(kExtLeft));          // at the left edge of track 0: nothing
  EXPECT_EQ(Now(), (View{2, 4, 0, 0}));
}

TEST_F(Loop, MovementTable) {
  // A case sets the whole position before its keys, so the cases do not depend on their order. The
  // limits follow from the view: 20 of 64 rows are shown, so row stops at 44, and 6 of 12 tracks,
  // so track stops at 6. Paging moves the cursor by 16 rows and then fits the view: from row 40
  // (36 + 8 - 4) Page Down aims at 56, the view stops at 44 and y becomes 4 + 56 - 44 = 16. From
  // row 60 the target is cut to 63, which is y 23.
  struct Case {
    const char* name;
    View from;
    Bytes keys;
    View to;
  } cases[] = {
      {"Right at the sixth track scrolls", {72, 4, 0, 3}, Ext(kExtRight), {62, 4, 0, 4}},
      {"Right at track 11 does nothing", {72, 4, 0, 6}, Ext(kExtRight), {72, 4, 0, 6}},
      {"Left at the first track scrolls", {2, 4, 0, 2}, Ext(kExtLeft), {12, 4, 0, 1}},
      {"Down moves the cursor", {2, 10, 0, 0}, Ext(kExtDown), {2, 11, 0, 0}},
      {"Down on the last line scrolls", {2, 23, 10, 0}, Ext(kExtDown), {2, 23, 11, 0}},
      {"Down on row 63 does nothing", {2, 23, 44, 0}, Ext(kExtDown), {2, 23, 44, 0}},
      {"Up on the first line scrolls", {2, 4, 5, 0}, Ext(kExtUp), {2, 4, 4, 0}},
      {"Up on row 0 does nothing", {2, 4, 0, 0}, Ext(kExtUp), {2, 4, 0, 0}},
      {"Page Down from row 40", {2, 8, 36, 0}, Ext(kExtPgDn), {2, 16, 44, 0}},
      {"Page Down from row 60", {2, 20, 44, 0}, Ext(kExtPgDn), {2, 23, 44, 0}},
      {"Page Down from row 0", {2, 4, 0, 0}, Ext(kExtPgDn), {2, 4, 16, 0}},
      {"Page Up from row 10", {2, 6, 8, 0}, Ext(kExtPgUp), {2, 4, 0, 0}},
      {"Page Up from row 30", {2, 10, 24, 0}, Ext(kExtPgUp), {2, 10, 8, 0}},
      {"Page Up at the top of the view", {2, 10, 0, 0}, Ext(kExtPgUp), {2, 4, 0, 0}},
      {"End shows tracks 6 to 11", {26, 9, 3, 0}, Ext(kExtEnd), {62, 9, 3, 6}},
      {"End with tracks 6 to 11 shown", {14, 9, 3, 6}, Ext(kExtEnd), {62, 9, 3, 6}},
      {"Home shows tracks 0 to 5", {62, 9, 3, 6}, Ext(kExtHome), {2, 9, 3, 0}},
      {"Home within tracks 0 to 5", {40, 9, 3, 0}, Ext(kExtHome), {2, 9, 3, 0}},
      {"Tab to the next track shown", {30, 5, 0, 0}, {kKeyTab}, {38, 5, 0, 0}},
      {"Tab on the sixth track scrolls", {64, 5, 0, 0}, {kKeyTab}, {62, 5, 0, 1}},
      {"Tab on track 11 does nothing", {64, 5, 0, 6}, {kKeyTab}, {64, 5, 0, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set(c.from);
    Press(c.keys);
    EXPECT_EQ(Now(), c.to);
  }
}

// Scrolling redraws the grid and the row numbers; a cursor move alone
// redraws nothing.
TEST_F(Loop, ScrollingRedrawsTheView) {
  // Row 20 is the first row below the view, so its note can appear on screen only if the grid is
  // drawn again after the scroll. Note 61 is 5 * 12 + 1, shown as C#5.
  pattern.track[0].row[20] = {61, 1, 0xFF, 0, 0};
  act_y = 23;
  // Covers the screen with a filler, 0x01, so that a place still holding it was not drawn since.
  FillScreen();
  Press(Ext(kExtUp));  // cursor up: nothing drawn
  EXPECT_EQ(Char(0, 4), 0x01);
  EXPECT_EQ(Char(2, 4), 0x01);
  Press(Cat({Ext(kExtDown), Ext(kExtDown)}));
  EXPECT_EQ(Text(0, 4, 2), "01");
  EXPECT_EQ(Text(73, 23, 2), "14");
  EXPECT_EQ(Text(2, 23, 3), "C#5");
  EXPECT_EQ(Text(75, 23, 3), "...");
  Press(Ext(kExtEnd));
  // Track numbers are decimal. With track 6 leftmost, the fifth header shown belongs to track 6 +
  // 4 = 10.
  EXPECT_EQ(Text(55, 3, 2), "10");
}

TEST_F(Loop, ChannelOctaveSpeedAndTheirLimits) {
  // For a limit there are two cases, one step onto it and one step against it: speed goes from 199
  // to 200, and from 200 stays at 200. The ranges are 0 to 8 for the channel, 0 to 9 for the
  // octave and 1 to 200 for the speed.
  struct Case {
    uint8_t key;
    int16_t* var;
    int16_t from, to;
  } cases[] = {
      {'[', &act_channel, 1, 0}, {'[', &act_channel, 0, 0}, {']', &act_channel, 7, 8},
      {']', &act_channel, 8, 8}, {'-', &act_octave, 1, 0},  {'-', &act_octave, 0, 0},
      {'+', &act_octave, 8, 9},  {'+', &act_octave, 9, 9},  {';', &speed, 2, 1},
      {';', &speed, 1, 1},       {'\'', &speed, 199, 200},  {'\'', &speed, 200, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, static_cast<char>(c.key)) + " from " + std::to_string(c.from));
    *c.var = c.from;
    // The value was set behind the editor's back, so the info lines are brought up to date before
    // the key is pressed.
    DrawInfo();
    Press({c.key});
    EXPECT_EQ(*c.var, c.to);
  }
  act_channel = 1;
  act_octave = 3;
  Press({']'});
  EXPECT_EQ(Text(66, 1, 13), " 2 - StrSect1");
  Press({'-'});
  EXPECT_EQ(Text(66, 2, 2), " 2");
  speed = 99;
  Press({'\''});
  EXPECT_EQ(Text(49, 2, 3), "100");
  // Changing these settings sends nothing to the MIDI output.
  EXPECT_TRUE(mpu.Data().empty());
}

TEST_F(Loop, SwitchingPatternsKeepsEditsAndTheCursor) {
  // The numbers are markers: pattern i carries note i + 1 in row 0 of track 0, which tells the
  // patterns apart after they move.
  MakeSong({1, 2, 3, 4, 5});
  Press(Cat({Ext(kExtF12), Ext(kExtF12)}));  // to pattern 2
  ASSERT_EQ(act_pattern, 2);
  EXPECT_EQ(Marker(pattern), 3);
  Set({26, 9, 0, 0});
  // The edit goes into the edit buffer alone. Slot 2 can hold it later only if F12 writes the
  // buffer back before it loads pattern 3 over it.
  pattern.track[2].row[5] = {50, 3, 0xFF, 0, 0};  // an edit on pattern 2
  Press(Ext(kExtF12));
  EXPECT_EQ(act_pattern, 3);
  EXPECT_EQ(Marker(pattern), 4);
  EXPECT_EQ(Now(), (View{26, 9, 0, 0}));
  EXPECT_EQ(ReadSlot(2).track[2].row[5].note, 50);
  EXPECT_EQ(Text(49, 1, 8), "   3/  4");

  Press(Ext(kExtF12));
  Press(Ext(kExtF12));  // already on the last pattern
  EXPECT_EQ(act_pattern, 4);
  Press(Ext(kExtF11));
  EXPECT_EQ(act_pattern, 3);
  EXPECT_EQ(Marker(pattern), 4);
  // Three presses lead from pattern 3 to pattern 0; the fourth has nowhere to go and must change
  // nothing.
  for (int i = 0; i < 4; i++) Press(Ext(kExtF11));  // stops at pattern 0
  EXPECT_EQ(act_pattern, 0);
  EXPECT_EQ(Marker(pattern), 1);
  EXPECT_EQ(Text(2, 4, 3), "C#0");  // marker note 1 on screen
}

// Reads the markers straight from extended memory, where slot i starts at i * 6000, so slot 2 is
// at 12000. The edit buffer is left alone, and slots above num_patterns can be read too, which
// shows what an insert or delete leaves there.
std::vector<int> Markers(int16_t count) {
  std::vector<int> out;
  for (int16_t i = 0; i < count; i++) {
    PATTERN p;
    XMS_Move(xms_handle, static_cast<uint32_t>(Multiply(i, 6000)), 0, FarPointer(&p, sizeof p), 5376);
    out.push_back(p.track[0].row[0].note);
  }
  return out;
}

TEST_F(Loop, InsertPattern) {
  // The new pattern goes in after the current one, and later patterns move up a slot. Inserting at
  // 0 turns 1, 2, 3 into 1, 0, 2, 3, where 0 marks the empty pattern; the fifth slot read lies
  // beyond the song.
  struct Case {
    int16_t at;
    std::vector<int> song;
  } cases[] = {
      {1, {1, 2, 0, 3, 0}},
      {2, {1, 2, 3, 0, 0}},
      {0, {1, 0, 2, 3, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    ClearXMS();
    MakeSong({1, 2, 3});
    act_pattern = c.at;
    LoadPattern(c.at);
    // This edit is not in any slot yet. The insert has to save it to the current slot, and neither
    // lose it nor carry it into the new pattern.
    pattern.track[4].row[7] = {70, 2, 0xFF, 0, 0};  // edit before the insert
    Press(Ext(kExtCtrlIns));
    // num_patterns is the index of the last pattern, not a count: three patterns give 2, and the
    // insert makes it 3.
    EXPECT_EQ(num_patterns, 3);
    EXPECT_EQ(act_pattern, c.at);
    EXPECT_EQ(Markers(5), c.song);
    EXPECT_EQ(pattern.track[4].row[7].note, 70);
    EXPECT_EQ(ReadSlot(c.at).track[4].row[7].note, 70);
    EXPECT_TRUE(IsEmpty(ReadSlot(static_cast<int16_t>(c.at + 1))));
    EXPECT_EQ(Text(54, 1, 3), "  3");
  }
}

// A shorter song loaded over a longer one leaves old patterns in the slots
// above it; an insert after its last pattern still gives an empty one.
TEST_F(Loop, InsertAfterTheLastPatternIsEmpty) {
  MakeSong({1, 2, 3, 4, 5});
  // Cuts the song to patterns 0 and 1 while slots 2 to 4 keep their old contents, markers 3, 4 and
  // 5.
  num_patterns = 1;
  act_pattern = 1;
  LoadPattern(1);
  Press(Ext(kExtCtrlIns));
  EXPECT_EQ(num_patterns, 2);
  EXPECT_TRUE(IsEmpty(ReadSlot(2)));
  // With no pattern after the current one there is nothing to move up, so slot 3 still has its old
  // marker.
  EXPECT_EQ(Marker(ReadSlot(3)), 4);
}

TEST_F(Loop, DeletePattern) {
  MakeSong({1, 2, 3});
  // Deleting in the middle: pattern 2 moves down into slot 1, act_pattern stays and now names the
  // pattern that moved in, and the slot freed at the end is emptied.
  act_pattern = 1;
  LoadPattern(1);
  Press(Ext(kExtCtrlDel));
  EXPECT_EQ(num_patterns, 1);
  EXPECT_EQ(act_pattern, 1);
  EXPECT_EQ(Marker(pattern), 3);
  EXPECT_EQ(Markers(3), (std::vector<int>{1, 3, 0}));
  EXPECT_TRUE(IsEmpty(ReadSlot(2)));
  EXPECT_EQ(Text(2, 4, 3), "D#0");  // the grid shows pattern 3's marker
  EXPECT_EQ(Text(49, 1, 8), "   1/  1");

  ClearXMS();
  MakeSong({1, 2, 3});
  // Deleting the last pattern: nothing can move into its place, so act_pattern steps back to the
  // new last one and that pattern is loaded.
  act_pattern = 2;
  LoadPattern(2);
  Press(Ext(kExtCtrlDel));
  EXPECT_EQ(num_patterns, 1);
  EXPECT_EQ(act_pattern, 1);
  EXPECT_EQ(Marker(pattern), 2);
  EXPECT_TRUE(IsEmpty(ReadSlot(2)));
}

TEST_F(Loop, PatternListLimits) {
  // A full song has 100 patterns, so the last index is 99 and the markers run from 1 to 100.
  for (int16_t i = 0; i < 100; i++) WriteSlot(i, Marked(static_cast<uint8_t>(i + 1)));
  num_patterns = 99;
  act_pattern = 50;
  LoadPattern(50);
  Press(Ext(kExtCtrlIns));
  EXPECT_EQ(num_patterns, 99);
  // The refused insert must not have moved anything either: both the slot after the current
  // pattern and the last slot keep their markers.
  EXPECT_EQ(Marker(ReadSlot(51)), 52);
  EXPECT_EQ(Marker(ReadSlot(99)), 100);

  ClearXMS();
  MakeSong({7});
  // A song keeps at least one pattern, so deleting the sole one is refused and its contents stay.
  Press(Ext(kExtCtrlDel));
  EXPECT_EQ(num_patterns, 0);
  EXPECT_EQ(Marker(pattern), 7);
}

// The confirmation boxes of deleting the song and of quitting.
TEST_F(Loop, ConfirmationBoxes) {
  // The box opens with Cancel selected, so a bare Enter is a no. Left selects the other button and
  // Right goes back; Esc is a no wherever the selection is.
  struct Case {
    const char* name;
    Bytes answer;
    bool ok;
  } cases[] = {
      {"Esc", {kEsc}, false},
      {"Enter on Cancel", {kEnter}, false},
      {"Left, Enter", Cat({Ext(kExtLeft), {kEnter}}), true},
      {"Left, Right, Enter", Cat({Ext(kExtLeft), Ext(kExtRight), {kEnter}}), false},
      {"Left, Esc", Cat({Ext(kExtLeft), {kEsc}}), false},
      {"other keys do nothing", Cat({{'y', ' '}, Ext(kExtUp), Ext(kExtLeft), {kEnter}}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearXMS();
    MakeSong({1, 2, 3});
    speed = 77;
    instruments[2] = 5;
    act_pattern = 2;
    LoadPattern(2);
    Set({38, 12, 20, 3});
    // With the filler in place, text found afterwards proves that closing the box redrew the
    // screen, whichever way it was answered.
    FillScreen();
    Press(Cat({Ext(kExtCtrlF10), c.answer}));
    // A deleted song puts the view back to row 0 and track 0, but the cursor keeps its place on
    // the screen. Speed and instruments are not part of what is deleted.
    EXPECT_EQ(Now(), c.ok ? (View{38, 12, 0, 0}) : (View{38, 12, 20, 3}));
    EXPECT_EQ(num_patterns, c.ok ? 0 : 2);
    EXPECT_EQ(act_pattern, c.ok ? 0 : 2);
    EXPECT_EQ(Marker(pattern), c.ok ? 0 : 3);
    EXPECT_EQ(Marker(ReadSlot(1)), c.ok ? 0 : 2);
    EXPECT_EQ(speed, 77);
    EXPECT_EQ(instruments[2], 5);
    EXPECT_EQ(Text(41, 1, 8), "Pattern:");  // the whole screen is redrawn
    EXPECT_EQ(Char(79, 24), kFrame);

    // The quit box runs on the state the first box left behind. That is why the first row number
    // is 00 after a confirmed deletion and 14, hexadecimal for row 20, after a cancelled one.
    quit = 0;
    Press(Cat({Ext(kExtF10), c.answer}));
    EXPECT_EQ(quit, c.ok ? 1 : 0);
    EXPECT_EQ(Text(0, 4, 2), c.ok ? "00" : "14");
  }
  EXPECT_TRUE(mpu.Data().empty());
}

TEST_F(Loop, AuditionEndsAfter3000Passes) {
  Press({'z'});
  ASSERT_EQ(mpu.Data(), (Bytes{0x91, 36, 64}));
  // The note is still on after 2999 idle passes, and the next one ends it. The ending is a note-on
  // with velocity 0, so the status byte is 0x91 again.
  for (int i = 0; i < 2999; i++) EditPattern();
  EXPECT_EQ(mpu.Data().size(), 3u);
  EditPattern();
  EXPECT_EQ(mpu.Data(), (Bytes{0x91, 36, 64, 0x91, 36, 0}));
  EXPECT_EQ(note_on, 0);
  // Once ended, the note must not be switched off a second time by later passes.
  for (int i = 0; i < 10; i++) EditPattern();
  EXPECT_EQ(mpu.Data().size(), 6u);
}

// An Esc waits a second (500 ticks of the editor's clock) for its key and
// shows "Esc" in the frame meanwhile; later the key is itself again.
TEST_F(Loop, TheEscPrefixLastsASecondAndShows) {
  // The two middle cases sit on either side of the boundary: 499 ticks after the Esc the prefix
  // still holds, at 500 it is over.
  const struct {
    uint32_t ticks;
    bool prefix;
  } cases[] = {{0, true}, {499, true}, {500, false}, {5000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ticks);
    ClearXMS();
    MakeSong({1, 2, 3});
    act_pattern = 1;
    LoadPattern(1);
    // Column 14 is track 1, which has no marker. A typed d therefore shows there as note 39 (3 *
    // 12 + 3), and 0 means it was taken as a command.
    Set({14, 4, 0, 0});
    DrawScreen();
    Press({kEsc});
    EXPECT_EQ(Text(2, 2, 3), "Esc");
    EXPECT_EQ(Attr(2, 2), 0x4F);
    // Advances the clock by hand, so the test does not have to wait. The following pass is what
    // notices that the time is up and takes the sign out of the frame.
    editor_ticks += c.ticks;
    EditPattern();  // an idle pass
    EXPECT_EQ(Text(2, 2, 3), c.prefix ? "Esc" : std::string(3, static_cast<char>(kFrame)));
    Press({'d'});  // Alt+D deletes the pattern; d alone enters D#3
    EXPECT_EQ(num_patterns, c.prefix ? 1 : 2);
    EXPECT_EQ(pattern.track[1].row[0].note, c.prefix ? 0 : 39);
    EXPECT_EQ(Char(2, 2), kFrame);
    EXPECT_EQ(Attr(2, 2), 0x67);
    // Where d was a note it is still sounding, and would run on into the next case.
    AuditionOff();
  }
}

// The alternatives reach the same commands as the keys they stand for.
TEST_F(Loop, KeyAlternatives) {
  // Gives a case a fresh song with pattern 1 current. The undo list is cleared last, so that undo
  // reaches the case's own changes and not those of an earlier case.
  auto song = [] {
    ClearXMS();
    MakeSong({1, 2, 3});
    act_pattern = 1;
    LoadPattern(1);
    UndoClear();
  };
  // In the key lists a 0 and the byte after it form one extended key, as Ext builds it. The checks
  // capture nothing because the editor's state is global.
  struct Case {
    const char* name;
    Bytes keys;
    std::function<void()> check;
  } cases[] = {
      {"Esc n: next pattern", {kEsc, 'n'}, [] { EXPECT_EQ(act_pattern, 2); }},
      {"Alt+N: next pattern", Ext(ExtAltOf('n')), [] { EXPECT_EQ(act_pattern, 2); }},
      {"Esc P: previous pattern", {kEsc, 'P'}, [] { EXPECT_EQ(act_pattern, 0); }},
      {"Esc i: insert pattern", {kEsc, 'i'}, [] { EXPECT_EQ(num_patterns, 3); }},
      {"Esc d: delete pattern", {kEsc, 'd'}, [] { EXPECT_EQ(Marker(pattern), 3); }},
      {"Esc k: delete song", {kEsc, 'k', 0, 0x4B, kEnter}, [] { EXPECT_EQ(num_patterns, 0); }},
      {"Esc 0: quit", {kEsc, '0', 0, 0x4B, kEnter}, [] { EXPECT_EQ(quit, 1); }},
      {"Alt+0: quit", Cat({Ext(kExtAlt0), Ext(kExtLeft), {kEnter}}), [] { EXPECT_EQ(quit, 1); }},
      {"Esc q: quit", {kEsc, 'q', 0, 0x4B, kEnter}, [] { EXPECT_EQ(quit, 1); }},
      {"Esc Esc z: the prefix is cancelled", {kEsc, kEsc, 'z'},
       [] { EXPECT_EQ(pattern.track[0].row[0].note, 36); }},
      {"Esc z: undo", {'x', kEsc, 'z'}, [] { EXPECT_EQ(pattern.track[0].row[0].note, 2); }},
      {"Esc z, Esc y: undo and redo", {'x', kEsc, 'z', kEsc, 'y'},
       [] { EXPECT_EQ(pattern.track[0].row[0].note, 38); }},
      {"Alt+Z, Alt+Y", Cat({{'x'}, Ext(ExtAltOf('z')), Ext(ExtAltOf('z')), Ext(ExtAltOf('y'))}),
       [] { EXPECT_EQ(pattern.track[0].row[0].note, 38); }},
      // A key whose Alt form is no command is the key itself.
      {"Esc ]: channel up", {kEsc, ']'}, [] { EXPECT_EQ(act_channel, 2); }},
      {"Esc e: the piano key", {kEsc, 'e'}, [] { EXPECT_EQ(pattern.track[0].row[0].note, 52); }},
      {"Esc F12: next pattern", Cat({{kEsc}, Ext(kExtF12)}), [] { EXPECT_EQ(act_pattern, 2); }},
      {"Esc Ctrl+Z: undo", {'x', kEsc, kKeyCtrlZ}, [] { EXPECT_EQ(pattern.track[0].row[0].note, 2); }},
      {"Esc Delete: delete in all tracks",
       Cat({{kEsc}, Ext(kExtDel)}),
       [] {
         // Deleting pulls the rows below up by one in the tracks: the marker in track 0 gives way
         // to an empty row, and in track 5 the note 10 of row 1 replaces the 9 of row 0.
         EXPECT_EQ(pattern.track[0].row[0].note, 0);
         EXPECT_EQ(pattern.track[5].row[0].note, 10);
       }},
      {"Esc Down: mark a block", Cat({{kEsc}, Ext(kExtDown)}), [] { EXPECT_EQ(selection.type, 1); }},
      {"Alt+T, Tab, Alt+U: copy and paste a track", Cat({Ext(ExtAltOf('t')), {kKeyTab}, Ext(ExtAltOf('u'))}),
       [] { EXPECT_EQ(pattern.track[1].row[0].note, 2); }},
      {"Esc g, Alt+P, Esc h: copy and paste a pattern", {kEsc, 'g', 0, 0x19, kEsc, 'h'},
       [] {
         // The copy was taken from pattern 1 and pasted after going back to pattern 0, so the note
         // 10 found here came with the paste.
         EXPECT_EQ(act_pattern, 0);
         EXPECT_EQ(pattern.track[5].row[1].note, 10);
       }},
      {"Esc r: clear the track", {kEsc, 'r'}, [] { EXPECT_EQ(pattern.track[0].row[0].note, 0); }},
      {"Esc f: clear all tracks", {kEsc, 'f'}, [] { EXPECT_TRUE(IsEmpty(pattern)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    song();
    // Put into the edit buffer directly, after the undo list was cleared, so these two notes are
    // not undo steps.
    pattern.track[5].row[1] = {10, 1, 0xFF, 0, 0};
    pattern.track[5].row[0] = {9, 1, 0xFF, 0, 0};
    quit = 0;
    // A block marked in an earlier case would otherwise still be marked and change what the copy
    // and delete keys act on.
    selection = {0, 0, 0, 0, 0};
    sel_made = {0, 0, 0, 0, 0};
    Set({2, 4, 0, 0});
    Press(c.keys);
    c.check();
    AuditionOff();
  }
}

// --- Playback ---------------------------------------------------------------

class Playback : public Loop {
 protected:
  void SetUp() override {
    Loop::SetUp();
    SetTimer(500);
    InitTimerHandler();
    speed = 3;  // 6 ms per row: a key has 190 ms to stop playback between two notes
  }
  void TearDown() override {
    // The hook goes first so that nothing sent during the shutdown can queue keys. Then playback
    // stops before its timer handler is removed, and the bank closes last.
    mpu.on_data = nullptr;
    StopPlaying();
    RemoveTimerHandler();
    ResetTimer();
    Loop::TearDown();
  }
  // A song whose pattern i plays note 40 + i on channel 2 in row 0 and
  // note 60 + i in row 32.
  void Song(int patterns) {
    for (int16_t i = 0; i < patterns; i++) {
      PATTERN p = Marked(0);
      p.track[3].row[0] = {static_cast<uint8_t>(40 + i), 2, 0x50, 0, 0};
      p.track[7].row[32] = {static_cast<uint8_t>(60 + i), 2, 0x50, 0, 0};
      WriteSlot(i, p);
    }
    num_patterns = static_cast<int16_t>(patterns - 1);
    // Overwrites the edit buffer with the current pattern. A test that wants another pattern or an
    // unsaved edit must set it up after this call.
    LoadPattern(act_pattern);
  }
  // Note-on keys with a velocity, in order.
  static std::vector<int> NotesOn(const Bytes& b) {
    std::vector<int> out;
    // Status bytes have the top bit set and data bytes do not, so 0x92 cannot match inside another
    // message. Notes switched off have velocity 0 and drop out. Adding to i, rather than
    // subtracting from the size, keeps the loop right for an empty recording.
    for (size_t i = 0; i + 2 < b.size(); i++) {
      if (b[i] == 0x92 && b[i + 2] == 0x50) out.push_back(b[i + 1]);
    }
    return out;
  }
  // Position of the first all-notes-off message at or after `from`, which must not lie beyond the
  // end, or npos if there is none. Stopping sends nine of these three-byte messages starting with
  // 0xB1, so a stop takes up 27 bytes from the position returned.
  static size_t AllNotesOff(const Bytes& b, size_t from = 0) {
    const Bytes off = {0xB1, 0x7B, 0x00};
    auto it = std::search(b.begin() + static_cast<long>(from), b.end(), off.begin(), off.end());
    return it == b.end() ? std::string::npos : static_cast<size_t>(it - b.begin());
  }
  // Queues `keys` from the tick once the note `note` has been sent.
  void KeysAfterNote(uint8_t note, Bytes keys) {
    // The hook is kept as a copyable function and an atomic cannot be copied, hence the shared
    // pointer. Setting the flag makes the hook fire once: a note that sounds again after a restart
    // queues no more keys.
    auto sent = std::make_shared<std::atomic<bool>>(false);
    mpu.on_data = [note, keys, sent](const Bytes& b) {
      if (b.size() >= 3 && b[b.size() - 3] == 0x92 && b[b.size() - 2] == note && !sent->exchange(true))
        machine::QueueKeys(keys);
    };
  }
};

TEST_F(Playback, F5PlaysEveryNoteOfTheSongAndRedraws) {
  Song(3);
  // F5 has to start at pattern 0 although pattern 1 is current, and bring pattern 1 back into the
  // edit buffer when the song ends.
  act_pattern = 1;
  LoadPattern(1);
  pattern.track[3].row[16] = {55, 2, 0x50, 0, 0};  // an unsaved edit is played
  FillScreen();
  Press(Ext(kExtF5));
  const Bytes b = mpu.Data();
  EXPECT_EQ(NotesOn(b), (std::vector<int>{40, 60, 41, 55, 61, 42, 62}));
  const size_t off = AllNotesOff(b);
  ASSERT_NE(off, std::string::npos);
  EXPECT_EQ(b.size(), off + 27);  // stopped with all-notes-off, nothing after
  EXPECT_EQ(playing, 0);
  // The box is gone and the whole screen is drawn, the edit buffer back.
  EXPECT_EQ(Text(26, 11, 11), "... . .....");
  EXPECT_EQ(Attr(26, 11), 0x07);
  EXPECT_EQ(Char(0, 0), kFrame);
  EXPECT_EQ(pattern.track[3].row[16].note, 55);
  EXPECT_EQ(pattern.track[3].row[0].note, 41);
  EXPECT_EQ(act_pattern, 1);
  EXPECT_FALSE(kbhit());
}

TEST_F(Playback, F6PlaysFromTheCurrentPatternToTheEnd) {
  Song(5);
  act_pattern = 3;
  LoadPattern(3);
  Press(Ext(kExtF6));
  // Patterns 0 to 2 would give 40 to 42 and 60 to 62; none of these may appear.
  EXPECT_EQ(NotesOn(mpu.Data()), (std::vector<int>{43, 63, 44, 64}));
}

TEST_F(Playback, AKeyStopsPlaybackAndThenActs) {
  Song(3);
  // A letter: playback stops, then the letter is entered at the cursor.
  KeysAfterNote(41, {'z'});
  Press(Ext(kExtF5));
  Bytes b = mpu.Data();
  // Note 61 is missing because it is due 32 rows after 41, about 190 ms later, and the key has
  // stopped the song by then.
  EXPECT_EQ(NotesOn(b), (std::vector<int>{40, 60, 41}));
  size_t off = AllNotesOff(b);
  ASSERT_NE(off, std::string::npos);
  EXPECT_EQ(Bytes(b.begin() + static_cast<long>(off) + 27, b.end()), (Bytes{0x91, 36, 64}));
  EXPECT_EQ(pattern.track[0].row[0].note, 36);
  EXPECT_EQ(pattern.track[3].row[0].note, 40);  // pattern 0 is back in the buffer
  // Entering the note moved the cursor down a row, which is why the x typed further down lands in
  // row 1.
  EXPECT_EQ(act_y, 5);
  AuditionOff();

  // Esc only stops: the next key is an ordinary key again.
  mpu.Clear();
  KeysAfterNote(41, {kEsc});
  Press(Ext(kExtF5));
  // Were the Esc still waiting as a prefix, this x would not be entered as the plain note 38.
  Press({'x'});
  EXPECT_EQ(pattern.track[0].row[1].note, 38);
  AuditionOff();

  // F5 stops and plays again from the start on the next pass.
  mpu.Clear();
  KeysAfterNote(60, Ext(kExtF5));
  Press(Ext(kExtF5));
  // The first 40 and 60 come from the interrupted playback; the rest is a complete one from the
  // start.
  EXPECT_EQ(NotesOn(mpu.Data()), (std::vector<int>{40, 60, 40, 60, 41, 61, 42, 62}));
}

// Esc 5 during playback: Esc stops it, and the digit after it is still F5.
TEST_F(Playback, EscAndADigitDuringPlaybackAreTheFunctionKey) {
  Song(3);
  KeysAfterNote(60, {kEsc, '5'});
  Press(Ext(kExtF5));
  EXPECT_EQ(NotesOn(mpu.Data()), (std::vector<int>{40, 60, 40, 60, 41, 61, 42, 62}));
  EXPECT_EQ(pattern.track[0].row[0].note, 0);  // no F#4 typed
  EXPECT_EQ(act_y, 4);
}

// An auditioned note is switched off before a dialog or playback begins.
TEST_F(Playback, ModalCommandsEndTheAuditionedNote) {
  Song(1);
  const struct {
    const char* what;
    Bytes keys;
  } cases[] = {
      {"F9 instrument dialog", Cat({Ext(kExtF9), {kEsc}})},
      {"F2 save", Cat({Ext(kExtF2), {kEsc}})},
      {"F3 load", Cat({Ext(kExtF3), {kEsc}})},
      {"F10 quit box", Cat({Ext(kExtF10), {kEsc}})},
      {"Ctrl+F10 delete-song box", Cat({Ext(kExtCtrlF10), {kEsc}})},
      {"F1 help", Cat({Ext(kExtF1), {kEsc}})},
      {"F5 playback", Ext(kExtF5)},
      {"F6 playback", Ext(kExtF6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Set({2, 10, 0, 0});
    mpu.Clear();
    Press({'z'});
    Press(c.keys);
    const Bytes b = mpu.Data();
    ASSERT_GE(b.size(), 6u);
    // The first six bytes are the note and its end, so whatever the command itself sends, such as
    // the song's notes, comes after both.
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 6), (Bytes{0x91, 36, 64, 0x91, 36, 0}));
    EXPECT_EQ(note_on, 0);
  }
}

TEST_F(Playback, F8DuringPlaybackStopsAndStopsAgain) {
  Song(2);
  KeysAfterNote(40, Ext(kExtF8));  // F8 during playback: stops, then stops again
  Press(Ext(kExtF5));
  const Bytes b = mpu.Data();
  const size_t first = AllNotesOff(b);
  ASSERT_NE(first, std::string::npos);
  // Searching from 27 bytes on skips the nine messages of the first stop, so a match belongs to
  // the second one, made when the queued F8 is carried out as a command.
  EXPECT_NE(AllNotesOff(b, first + 27), std::string::npos);
  EXPECT_EQ(playing, 0);
}

}  // namespace
}  // namespace tracktest
