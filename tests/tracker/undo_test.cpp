// Undo and redo through the command loop: every command that changes the
// song is taken back whole and carried out again, the cursor, view and
// pattern come back, the history's bounds, and the unsaved-changes record.
#include <iterator>
#include <random>

#include "platform/keycodes.h"
#include "tests/support/editor_fixture.h"

namespace tracktest {
namespace {

constexpr uint8_t kEsc = kKeyEsc, kEnter = kKeyEnter, kCtrlZ = kKeyCtrlZ, kCtrlY = kKeyCtrlY;

// Everything of the song and of the position undo restores.
struct Song {
  int16_t patterns, speed;
  std::vector<uint8_t> instruments, velocities;
  std::vector<std::vector<uint8_t>> images;  // patterns 0..num_patterns
  int16_t pattern, row, track, x, y;
  bool operator==(const Song&) const = default;
};

class Undo : public Editor {
 protected:
  void SetUp() override {
    Editor::SetUp();
    OpenBank();
    ResetCommandLoop();
    DrawScreen();
  }
  void TearDown() override {
    CloseBank();
    Editor::TearDown();
  }

  static Song Now() {
    Song s{num_patterns, speed,
           std::vector<uint8_t>(instruments, instruments + 9),
           std::vector<uint8_t>(velocities, velocities + 9),
           {},
           act_pattern, act_row, act_track, act_x, act_y};
    for (int16_t i = 0; i <= num_patterns; i++) {
      const PATTERN p = i == act_pattern ? pattern : ReadSlot(i);
      const auto* b = reinterpret_cast<const uint8_t*>(&p);
      s.images.emplace_back(b, b + sizeof p);
    }
    return s;
  }

  // Three patterns with markers 1, 2, 3 at track 0 row 0, some notes and an
  // effects lane entry on pattern 1, which is shown with the cursor on
  // track 2, row 5.
  static void ThreePatterns() {
    ClearXMS();
    MakeSong({1, 2, 3});
    act_pattern = 1;
    LoadPattern(1);
    for (int r = 0; r < 64; r++) pattern.track[2].row[r] = {static_cast<uint8_t>(40 + r % 30), 2, 0x50, 0, 0};
    pattern.track[0].row[6] = {60, 1, 0xFF, 0x44, 0x10};
    pattern.track[2].effect[7] = {0x56, 0x20};
    act_x = 26;
    act_y = 9;
    act_row = 0;
    act_track = 0;
    UndoClear();
    DrawScreen();
  }
};

// For each command: undo gives back the song and the position before it
// exactly, redo the song and the position after it, and again both ways.
TEST_F(Undo, EveryChangeOfTheSongGoesBackAndForth) {
  const struct {
    const char* what;
    Bytes prepare;  // keys before the change (not undone)
    Bytes change;
  } cases[] = {
      {"note", {}, {'z'}},
      {"note-off", {}, {'/'}},
      {"empty the cell", {}, {'.'}},
      {"octave digit", Ext(kExtRight), {'6'}},
      {"channel digit", Cat({Ext(kExtRight), Ext(kExtRight)}), {'4'}},
      {"velocity digit", Cat({Ext(kExtRight), Ext(kExtRight), Ext(kExtRight)}), {'3'}},
      {"delay letter", Cat({Ext(kExtRight), Ext(kExtRight), Ext(kExtRight), Ext(kExtRight), Ext(kExtRight)}), {'d'}},
      {"delete row", {}, Ext(kExtDel)},
      {"delete row in all tracks", {}, Ext(kExtAltDel)},
      {"insert row", {}, Ext(kExtIns)},
      {"insert row in all tracks", {}, Ext(kExtAltIns)},
      {"clear track", {}, Ext(kExtShiftF3)},
      {"clear all tracks", {}, Ext(kExtCtrlF3)},
      {"clear block", Cat({Ext(kExtAltDown), Ext(kExtAltDown), Ext(kExtAltRight), Ext(kExtAltF4)}), Ext(kExtAltF3)},
      {"paste block", Cat({Ext(kExtAltDown), Ext(kExtAltDown), Ext(kExtAltF4), Ext(kExtLeft)}), Ext(kExtAltF5)},
      {"paste track", Cat({Ext(kExtShiftF4), Ext(kExtLeft), Ext(kExtLeft)}), Ext(kExtShiftF5)},
      {"paste pattern", Cat({Ext(kExtCtrlF4), Ext(kExtF11)}), Ext(kExtCtrlF5)},
      {"insert pattern", {}, Ext(kExtCtrlIns)},
      {"delete pattern", {}, Ext(kExtCtrlDel)},
      {"delete the last pattern", Ext(kExtF12), Ext(kExtCtrlDel)},
      {"delete the first pattern", Ext(kExtF11), Ext(kExtCtrlDel)},
      {"delete song", {}, Cat({Ext(kExtCtrlF10), Ext(kExtLeft), {kEnter}})},
      {"speed down", {}, {';'}},
      {"speed up", {}, {'\''}},
      {"instrument dialog", {}, Cat({Ext(kExtF9), Ext(kExtRight), Ext(kExtRight), {kEnter}, Ext(kExtDown), Ext(kExtDown), {kEnter},
                                     Ext(kExtDown), Ext(kExtLeft), {kEsc}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ThreePatterns();
    Press(c.prepare);
    const Song before = Now();
    Press(c.change);
    const Song after = Now();
    ASSERT_NE(before, after);
    ASSERT_EQ(UndoSteps(), 1);
    for (int round = 0; round < 2; round++) {
      Press({kCtrlZ});
      EXPECT_EQ(Now(), before);
      Press({kCtrlY});
      EXPECT_EQ(Now(), after);
    }
    AuditionOff();
  }
}

// A command that changes nothing (a refused key, a cancelled box, a paste
// over the same cells) makes no step, and so keeps what can be redone.
TEST_F(Undo, NoChangeNoStep) {
  ThreePatterns();
  Press({'z', 'x', kCtrlZ});
  ASSERT_EQ(RedoSteps(), 1);
  const Bytes nothing[] = {
      {'k'},                                          // no piano key
      Cat({Ext(kExtCtrlF10), {kEsc}}),                       // delete song cancelled
      Cat({Ext(kExtF9), {kEsc}}),                       // instrument dialog, nothing changed
      Cat({Ext(kExtShiftF4), Ext(kExtShiftF5)}),                    // a track pasted onto itself
      Cat({Ext(kExtRight), Ext(kExtRight), Ext(kExtRight), {'8'}}),  // velocity high digit 8
  };
  for (const Bytes& keys : nothing) Press(keys);
  EXPECT_EQ(UndoSteps(), 1);
  EXPECT_EQ(RedoSteps(), 1);
  // A change discards what could be redone.
  Press(Cat({Ext(kExtLeft), Ext(kExtLeft), Ext(kExtLeft), {'c'}}));
  EXPECT_EQ(RedoSteps(), 0);
  EXPECT_EQ(UndoSteps(), 2);
  AuditionOff();
}

// Undo goes back to the pattern, view and cursor of the change, redraws it
// and sends the programs it puts back.
TEST_F(Undo, ReturnsToWhereTheChangeWasMade) {
  ThreePatterns();
  Press({'z'});  // C 3 over A 3 on pattern 1, track 2, row 5
  AuditionOff();
  Press(Cat({Ext(kExtF12), Ext(kExtEnd), Ext(kExtPgDn), Ext(kExtPgDn)}));  // pattern 2, tracks 6-11, rows 32-51
  ASSERT_EQ(act_pattern, 2);
  FillScreen();
  Press({kCtrlZ});
  EXPECT_EQ(act_pattern, 1);
  EXPECT_EQ(act_track, 0);
  EXPECT_EQ(act_row, 0);
  EXPECT_EQ(act_x, 26);
  EXPECT_EQ(act_y, 9);
  EXPECT_EQ(Text(26, 9, 11), "A 3 2 50...");
  EXPECT_EQ(Text(50, 1, 3), "  1");  // the panel shows pattern 1
  EXPECT_EQ(ReadSlot(2).track[0].row[0].note, 3);
  // Redo puts the note back where it was typed, the cursor one row lower.
  Press({kCtrlY});
  EXPECT_EQ(Text(26, 9, 3), "C 3");
  EXPECT_EQ(act_y, 10);

  // Within the same view only the cell is drawn.
  FillScreen();
  Press({kCtrlZ});
  EXPECT_EQ(Text(26, 9, 11), "A 3 2 50...");
  EXPECT_EQ(Char(26, 10), 0x01);

  // Instruments undone go to the MT-32 again.
  Press(Cat({Ext(kExtF9), Ext(kExtDown), {kEnter}, Ext(kExtDown), {kEnter}, {kEsc}}));  // channel 2: program 1
  ASSERT_EQ(instruments[2], 1);
  mpu.Clear();
  Press({kCtrlZ});
  EXPECT_EQ(instruments[2], 48);
  EXPECT_EQ(mpu.Data(), (Bytes{0xC2, 48}));
  mpu.Clear();
  Press({kCtrlY});
  EXPECT_EQ(mpu.Data(), (Bytes{0xC2, 1}));
}

// A sequence of changes on several patterns goes back step by step in the
// reverse order, across pattern switches.
TEST_F(Undo, StepsGoBackInReverseOrder) {
  ThreePatterns();
  std::vector<Song> states{Now()};
  const Bytes changes[] = {{'z'}, Ext(kExtDel), Ext(kExtF12), {'q'}, Ext(kExtCtrlIns), {';'}, Ext(kExtCtrlDel), Ext(kExtF11), Ext(kExtCtrlF3)};
  for (const Bytes& keys : changes) {
    Press(keys);
    AuditionOff();
    if (keys != Ext(kExtF12) && keys != Ext(kExtF11)) states.push_back(Now());
  }
  ASSERT_EQ(UndoSteps(), static_cast<int16_t>(states.size() - 1));
  for (size_t i = states.size() - 1; i > 0; i--) {
    SCOPED_TRACE(i);
    Press({kCtrlZ});
    EXPECT_EQ(Now().images, states[i - 1].images);
    EXPECT_EQ(Now().patterns, states[i - 1].patterns);
    EXPECT_EQ(Now().speed, states[i - 1].speed);
  }
  Press({kCtrlZ});  // nothing left
  EXPECT_EQ(Now(), states[0]);
  for (size_t i = 1; i < states.size(); i++) Press({kCtrlY});
  EXPECT_EQ(Now().images, states.back().images);
  EXPECT_EQ(RedoSteps(), 0);
}

// Random editing with undo and redo in between: taking back every step
// gives the song it started from, doing them all again the song at the
// furthest point, whatever the mix of commands.
TEST_F(Undo, RandomEditingGoesBackToTheStart) {
  const Bytes moves[] = {Ext(kExtRight), Ext(kExtLeft), Ext(kExtDown), Ext(kExtUp), Ext(kExtPgDn), Ext(kExtPgUp), {0x09}, Ext(kExtEnd),
                         Ext(kExtHome), Ext(kExtF12), Ext(kExtF11), Ext(kExtAltDown), Ext(kExtAltRight), Ext(kExtAltF4), Ext(kExtShiftF4), Ext(kExtCtrlF4)};
  const Bytes changes[] = {{'z'},       {'x'},       {'.'},       {'/'},       {'3'},       {'5'},
                           {'d'},       {'a'},       Ext(kExtDel),   Ext(kExtAltDel),   Ext(kExtIns),   Ext(kExtAltIns),
                           Ext(kExtShiftF3),   Ext(kExtCtrlF3),   Ext(kExtAltF3),   Ext(kExtAltF5),   Ext(kExtShiftF5),   Ext(kExtCtrlF5),
                           Ext(kExtCtrlIns),   Ext(kExtCtrlDel),   {';'},       {'\''},     {kCtrlZ},    {kCtrlY},
                           Cat({Ext(kExtF9), Ext(kExtDown), Ext(kExtLeft), {kEnter}, Ext(kExtDown), {kEnter}, {kEsc}}),
                           Cat({Ext(kExtCtrlF10), Ext(kExtLeft), {kEnter}})};
  auto song = [] {
    Song s = Now();
    s.pattern = s.row = s.track = s.x = s.y = 0;
    return s;
  };
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    ThreePatterns();
    const Song start = song();
    std::mt19937 random(seed);
    for (int i = 0; i < 400; i++) {
      const bool change = random() % 2 == 0;
      const Bytes& keys = change ? changes[random() % std::size(changes)] : moves[random() % std::size(moves)];
      if (keys.size() > 4 && keys[1] == 0x67 && random() % 8 != 0) continue;  // the song deleted now and then
      Press(keys);
      AuditionOff();
    }
    ASSERT_LT(UndoSteps() + RedoSteps(), kUndoSteps);
    ASSERT_GT(UndoSteps() + RedoSteps(), 50);
    while (RedoSteps() > 0) Press({kCtrlY});
    const Song furthest = song();
    while (UndoSteps() > 0) Press({kCtrlZ});
    EXPECT_EQ(song(), start);
    while (RedoSteps() > 0) Press({kCtrlY});
    EXPECT_EQ(song(), furthest);
  }
}

// The history keeps the last 1000 steps.
TEST_F(Undo, KeepsTheLastThousandSteps) {
  ThreePatterns();
  act_octave = 4;
  Press({'z'});
  for (int i = 0; i < kUndoSteps; i++) Press(Cat({Ext(kExtUp), {static_cast<uint8_t>(i % 2 ? 'x' : 'c')}}));
  EXPECT_EQ(UndoSteps(), kUndoSteps);
  for (int i = 0; i < kUndoSteps + 5; i++) Press({kCtrlZ});
  EXPECT_EQ(UndoSteps(), 0);
  // The first note, the oldest step, was dropped: it stays.
  EXPECT_EQ(pattern.track[2].row[5].note, 48);
  AuditionOff();
}

// When the store is full the oldest steps make way, also when a step's
// content starts again at the beginning of the store.
TEST_F(Undo, AFullStoreDropsTheOldestSteps) {
  undo_store_limit = 3 * 5376 + 5376 / 2;
  ThreePatterns();
  std::vector<Song> states{Now()};
  for (int i = 0; i < 9; i++) {
    Press(i % 3 ? Ext(kExtIns) : Bytes{'z'});  // a pattern image or a cell
    AuditionOff();
    states.push_back(Now());
  }
  const int16_t kept = UndoSteps();
  EXPECT_LT(kept, 9);
  EXPECT_GE(kept, 3);
  for (int i = 0; i < kept; i++) Press({kCtrlZ});
  EXPECT_EQ(Now(), states[states.size() - 1 - static_cast<size_t>(kept)]);
  for (int i = 0; i < kept; i++) Press({kCtrlY});
  EXPECT_EQ(Now(), states.back());
  // A change larger than the store (a song of four patterns deleted) cannot
  // be taken back, and the steps before it no longer apply.
  Press(Cat({Ext(kExtCtrlIns), Ext(kExtCtrlF10), Ext(kExtLeft), {kEnter}}));
  const Song deleted = Now();
  EXPECT_EQ(UndoSteps(), 0);
  Press({kCtrlZ});
  EXPECT_EQ(Now(), deleted);
  undo_store_limit = kUndoStoreBytes;
  UndoClear();
}

// Undoing back to the song as saved leaves no unsaved changes; the history
// survives a save.
TEST_F(Undo, UnsavedChangesFollowUndo) {
  ThreePatterns();
  MarkSongSaved();
  Press({'z', Ext(kExtDel)[0], Ext(kExtDel)[1]});
  EXPECT_EQ(SongChanged(), 1);
  Press({kCtrlZ, kCtrlZ});
  EXPECT_EQ(SongChanged(), 0);
  Press({kCtrlY});
  EXPECT_EQ(SongChanged(), 1);
  MarkSongSaved();  // what a save records
  Press({kCtrlZ});
  EXPECT_EQ(SongChanged(), 1);
  Press({kCtrlY});
  EXPECT_EQ(SongChanged(), 0);
  // Pattern insert and delete and their undo, seen from the saved state.
  Press(Cat({Ext(kExtCtrlIns), Ext(kExtF12), Ext(kExtCtrlDel), {kCtrlZ}, {kCtrlZ}}));
  EXPECT_EQ(SongChanged(), 0);
  AuditionOff();
}

}  // namespace
}  // namespace tracktest
