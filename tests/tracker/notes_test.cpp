// Note and field entry: what one key leaves in the cell under the cursor,
// where the cursor goes, what reaches the MIDI output and what is redrawn.
#include "tests/support/editor_fixture.h"

namespace {

// Screen column of each editable field inside an 11-character cell such as "C#3 1 0A...": note,
// octave digit, channel, two velocity digits, effect letter, two value digits. Offsets 1, 3 and 5
// are missing because the cursor has no field there.
constexpr int16_t kFieldOffset[8] = {0, 2, 4, 6, 7, 8, 9, 10};
// kRight occurs only after an effect letter is accepted, where the cursor goes on to the value's
// first digit instead of the next row.
enum Move { kStays, kDown, kRight };

struct EntryCase {
  const char* what;
  // Index into kFieldOffset and also the value given to act_column.
  int16_t field;
  // Members run note, channel, velocity, effect, effect value. Velocity 0xFF stands for the
  // default and effect 0 for none.
  Cell before;
  // Base of the piano keys: z gives octave * 12, so octave 3 gives 36, and p, 28 semitones higher,
  // gives 64. Results below 12 move the cursor without writing; results above 108 are refused.
  int16_t octave;
  // Channels from 1 up go out as 0x90 + channel, but channel 0, the rhythm part, goes out as 0x99.
  int16_t channel;
  char key;
  Cell after;
  Move move;
  // The complete expected output; empty means that nothing may be sent. The velocity byte comes
  // from the channel's entry in velocities, not from the cell: typing c over a cell holding 0x50
  // still sounds with 64.
  Bytes midi;
};

const Cell kC3 = {36, 1, 0xFF, 0, 0};

// An octave digit keeps the semitone, note % 12: 5 on note 37 gives 5 * 12 + 1 = 61, and 4 on
// note-off 128 gives 48 + 8 = 56. A velocity digit replaces one half of the byte, but 0xFF counts
// as 00 first, so 4 as the high digit gives 0x40 and not 0x4F. High digits stop at 7 for velocity
// and delay alike.
const EntryCase kEntryCases[] = {
    // Note field: the piano keys relative to the octave.
    {"z is C of the octave", 0, kEmpty, 3, 1, 'z', {36, 1, 0xFF, 0, 0}, kDown, {0x91, 36, 64}},
    {"q is C of the next octave", 0, kEmpty, 3, 1, 'q', {48, 1, 0xFF, 0, 0}, kDown, {0x91, 48, 64}},
    {", is C of the next octave", 0, kEmpty, 3, 1, ',', {48, 1, 0xFF, 0, 0}, kDown, {0x91, 48, 64}},
    {"p is E two octaves up", 0, kEmpty, 3, 1, 'p', {64, 1, 0xFF, 0, 0}, kDown, {0x91, 64, 64}},
    {"9 is C# two octaves up", 0, kEmpty, 3, 1, '9', {61, 1, 0xFF, 0, 0}, kDown, {0x91, 61, 64}},
    {"octave 0: z below 12 moves only", 0, kEmpty, 0, 1, 'z', kEmpty, kDown, {}},
    {"octave 0: m below 12 moves only", 0, kEmpty, 0, 1, 'm', kEmpty, kDown, {}},
    {"octave 0: q is 12", 0, kEmpty, 0, 1, 'q', {12, 1, 0xFF, 0, 0}, kDown, {0x91, 12, 64}},
    {"octave 9: z is 108", 0, kEmpty, 9, 1, 'z', {108, 1, 0xFF, 0, 0}, kDown, {0x91, 108, 64}},
    {"octave 9: s above 108 refused", 0, kEmpty, 9, 1, 's', kEmpty, kStays, {}},
    {"octave 9: , above 108 refused", 0, kEmpty, 9, 1, ',', kEmpty, kStays, {}},
    {"a has no note", 0, kEmpty, 3, 1, 'a', kEmpty, kStays, {}},
    {"1 has no note", 0, kEmpty, 3, 1, '1', kEmpty, kStays, {}},
    {"capital Z matches nothing", 0, kEmpty, 3, 1, 'Z', kEmpty, kStays, {}},
    {"note keeps velocity and effect", 0, {60, 2, 0x50, 0x44, 0x10}, 3, 1, 'c',
     {40, 1, 0x50, 0x44, 0x10}, kDown, {0x91, 40, 64}},
    {"rhythm channel sends 0x99", 0, kEmpty, 3, 0, 'z', {36, 0, 0xFF, 0, 0}, kDown, {0x99, 36, 64}},
    {". empties the cell", 0, {60, 2, 0x50, 0x44, 0x10}, 3, 1, '.', kEmpty, kDown, {}},
    {"/ writes a note-off", 0, {60, 2, 0x50, 0x44, 0x10}, 3, 1, '/', kNoteOffCell, kDown, {}},
    // Octave digit.
    {"octave . empties, cursor stays", 1, kC3, 3, 1, '.', kEmpty, kStays, {}},
    {"octave / writes note-off", 1, kEmpty, 3, 1, '/', kNoteOffCell, kDown, {}},
    {"octave 5 on C#", 1, {37, 1, 0xFF, 0, 0}, 3, 1, '5', {61, 1, 0xFF, 0, 0}, kDown, {}},
    {"octave 9 on C is 108", 1, kC3, 3, 1, '9', {108, 1, 0xFF, 0, 0}, kDown, {}},
    {"octave 9 on C# refused", 1, {37, 1, 0xFF, 0, 0}, 3, 1, '9', {37, 1, 0xFF, 0, 0}, kStays, {}},
    {"octave 0 refused", 1, kC3, 3, 1, '0', kC3, kStays, {}},
    {"octave digit on empty refused", 1, kEmpty, 3, 1, '4', kEmpty, kStays, {}},
    {"octave digit on note-off gives G#", 1, kNoteOffCell, 3, 1, '4', {56, 0xFF, 0xFF, 0, 0}, kDown, {}},
    // Channel digit.
    {"channel 5", 2, kC3, 3, 1, '5', {36, 5, 0xFF, 0, 0}, kDown, {}},
    {"channel 9 refused", 2, kC3, 3, 1, '9', kC3, kStays, {}},
    {"channel on empty refused", 2, kEmpty, 3, 1, '5', kEmpty, kStays, {}},
    {"channel . does nothing", 2, kC3, 3, 1, '.', kC3, kStays, {}},
    {"channel on note-off", 2, kNoteOffCell, 3, 1, '0', {128, 0, 0xFF, 0, 0}, kDown, {}},
    // Velocity digits.
    {"velocity high over default starts from 00", 3, kC3, 3, 1, '4', {36, 1, 0x40, 0, 0}, kDown, {}},
    {"velocity high keeps low digit", 3, {36, 1, 0x2F, 0, 0}, 3, 1, '4', {36, 1, 0x4F, 0, 0}, kDown, {}},
    {"velocity high 8 refused", 3, kC3, 3, 1, '8', kC3, kStays, {}},
    {"velocity high a refused", 3, kC3, 3, 1, 'a', kC3, kStays, {}},
    {"velocity . sets default", 3, {36, 1, 0x40, 0, 0}, 3, 1, '.', kC3, kDown, {}},
    {"velocity on empty refused", 3, kEmpty, 3, 1, '4', kEmpty, kStays, {}},
    {"velocity on note-off", 3, kNoteOffCell, 3, 1, '3', {128, 0xFF, 0x30, 0, 0}, kDown, {}},
    {"velocity low f is F", 4, {36, 1, 0x40, 0, 0}, 3, 1, 'f', {36, 1, 0x4F, 0, 0}, kDown, {}},
    {"velocity low 9 over default", 4, kC3, 3, 1, '9', {36, 1, 0x09, 0, 0}, kDown, {}},
    {"velocity low capital F refused", 4, kC3, 3, 1, 'F', kC3, kStays, {}},
    {"velocity low g refused", 4, kC3, 3, 1, 'g', kC3, kStays, {}},
    {"velocity low . sets default", 4, {36, 1, 0x12, 0, 0}, 3, 1, '.', kC3, kDown, {}},
    // A velocity above 0x7F read from a file keeps its other digit.
    {"velocity low over 0x9A keeps the high digit", 4, {36, 1, 0x9A, 0, 0}, 3, 1, '5',
     {36, 1, 0x95, 0, 0}, kDown, {}},
    {"velocity high over 0x9A keeps the low digit", 3, {36, 1, 0x9A, 0, 0}, 3, 1, '3',
     {36, 1, 0x3A, 0, 0}, kDown, {}},
    // Effect letter.
    {"d sets delay 0 and steps right", 5, kC3, 3, 1, 'd', {36, 1, 0xFF, 0x44, 0}, kRight, {}},
    {"d resets the delay value", 5, {36, 1, 0xFF, 0x44, 0x30}, 3, 1, 'd', {36, 1, 0xFF, 0x44, 0}, kRight, {}},
    {"d on note-off", 5, kNoteOffCell, 3, 1, 'd', {128, 0xFF, 0xFF, 0x44, 0}, kRight, {}},
    {"d on empty refused", 5, kEmpty, 3, 1, 'd', kEmpty, kStays, {}},
    {"capital D refused", 5, kC3, 3, 1, 'D', kC3, kStays, {}},
    {"effect . removes it", 5, {36, 1, 0xFF, 0x44, 0x30}, 3, 1, '.', kC3, kDown, {}},
    {"effect . on empty refused", 5, kEmpty, 3, 1, '.', kEmpty, kStays, {}},
    // Effect value digits.
    {"delay high 7", 6, {36, 1, 0xFF, 0x44, 0x05}, 3, 1, '7', {36, 1, 0xFF, 0x44, 0x75}, kDown, {}},
    {"delay high 8 refused", 6, {36, 1, 0xFF, 0x44, 0x05}, 3, 1, '8', {36, 1, 0xFF, 0x44, 0x05}, kStays, {}},
    {"delay digit without effect refused", 6, kC3, 3, 1, '3', kC3, kStays, {}},
    {"delay . removes the effect", 6, {36, 1, 0xFF, 0x44, 0x05}, 3, 1, '.', kC3, kDown, {}},
    {"delay low a", 7, {36, 1, 0xFF, 0x44, 0x70}, 3, 1, 'a', {36, 1, 0xFF, 0x44, 0x7A}, kDown, {}},
    {"delay low on empty refused", 7, kEmpty, 3, 1, '3', kEmpty, kStays, {}},
    {"delay low . removes the effect", 7, {36, 1, 0xFF, 0x44, 0x70}, 3, 1, '.', kC3, kDown, {}},
};

// The tests call EditNotes directly, without the command loop, so they must set the view, the
// cursor and act_column themselves and keep them consistent.
class NoteEntry : public EditorFixture {
 protected:
  // Cursor on field `field` of track 3, row 8, with the view at track 1, row 3.
  void Aim(int16_t field) {
    act_track = 1;
    act_row = 3;
    act_y = 9;
    // Cells start at column 2 and are 12 apart, so track 3 in a view starting at track 1 begins at
    // 2 + 2 * 12 = 26.
    act_x = static_cast<int16_t>(26 + kFieldOffset[field]);
    act_column = field;
  }
};

TEST_F(NoteEntry, KeyTable) {
  for (const EntryCase& c : kEntryCases) {
    SCOPED_TRACE(c.what);
    // All cases share one test body. A note still marked as sounding from the previous case would
    // put its note-off in front of this case's expected bytes.
    qvxtest::ResetProgramState();
    ClearPattern();
    MidiOut().clear();
    Aim(c.field);
    act_octave = c.octave;
    act_channel = c.channel;
    Put(3, 8, c.before);
    // A filled neighbour on the row where kDown lands, to show that the entry is not written after
    // the cursor has moved.
    Put(3, 9, {50, 2, 0x10, 0, 0});
    // Must follow the set-up and come right before the key, so that Changed() reports only what
    // the key drew.
    FillScreen();
    int16_t x0 = act_x;
    EditNotes(static_cast<int8_t>(c.key));

    EXPECT_EQ(Get(3, 8), c.after);
    EXPECT_EQ(Get(3, 9), (Cell{50, 2, 0x10, 0, 0}));
    EXPECT_EQ(MidiOut(), c.midi);
    EXPECT_EQ(act_row, 3);
    EXPECT_EQ(act_y, c.move == kDown ? 10 : 9);
    EXPECT_EQ(act_x, c.move == kRight ? x0 + 1 : x0);

    // Only the cell under the cursor is redrawn, and only when it changed.
    std::vector<int> changed = Changed();
    // An unchanged cell must not be redrawn even if the cursor moved, as with z in octave 0. For .
    // and / this is left open, and only the bounds below apply.
    if (c.after == c.before && c.key != '.' && c.key != '/') {
      EXPECT_TRUE(changed.empty());
    }
    for (int i : changed) {
      // Screen indexes are line * 80 + column; columns 26 to 36 are the cell's 11 characters.
      EXPECT_EQ(i / 80, 9);
      EXPECT_GE(i % 80, 26);
      EXPECT_LE(i % 80, 36);
    }
  }
}

TEST_F(NoteEntry, TypedNoteShowsInItsCell) {
  Aim(0);
  FillScreen();
  EditNotes('s');  // C#3 on channel 1
  EXPECT_EQ(Text(26, 9, 11), "C#3 1 .....");
  // Goes back up to the same cell, since the note moved the cursor down a row.
  Aim(4);
  EditNotes('a');
  // The low digit a over the default velocity gives 0x0A, not 0xFA.
  EXPECT_EQ(Text(26, 9, 11), "C#3 1 0A...");
}

TEST_F(NoteEntry, AuditionIsOneSoundingNote) {
  Aim(0);
  velocities[3] = 0x55;
  note_on_time = 1234;
  EditNotes('z');  // C3 on channel 1
  act_channel = 3;
  EditNotes('x');  // D3 on channel 3: the first note is switched off first
  act_channel = 0;
  EditNotes('q');  // C4 on the rhythm part
  // A note is ended by a note-on with velocity 0 on the channel it started on: 36 is cut with 0x91
  // although the new note uses 0x93.
  EXPECT_EQ(MidiOut(), (Bytes{0x91, 36, 64, 0x91, 36, 0, 0x93, 38, 0x55, 0x93, 38, 0, 0x99, 48, 64}));
  EXPECT_EQ(note_on, 48);
  // The channel is remembered as 0, not as the 9 that is sent.
  EXPECT_EQ(note_on_chan, 0);
  EXPECT_EQ(note_on_time, 1234);  // the countdown belongs to the command loop

  // Entries that sound nothing leave the sounding note alone.
  MidiOut().clear();
  act_octave = 0;
  EditNotes('z');  // below 12
  EditNotes('/');
  EditNotes('.');
  EXPECT_TRUE(MidiOut().empty());
  EXPECT_EQ(note_on, 48);
}

TEST_F(NoteEntry, AuditionVelocityIsAValidDataByte) {
  velocities[1] = 200;  // only a song file can hold this
  EditNotes('z');
  // The value is capped, not masked: 200 & 0x7F would give 0x48.
  EXPECT_EQ(MidiOut(), (Bytes{0x91, 36, 0x7F}));
}

TEST_F(NoteEntry, EntryOnLastScreenLineScrolls) {
  act_row = 10;
  act_y = 23;  // row 29
  // Row 30 is just below the view, so this cell and the effect after it appear only if the scroll
  // draws the new bottom line from the pattern.
  Put(1, 30, {60, 4, 0xFF, 0, 0});
  pattern.track[1].effect[30] = {0x56, 0x21};
  FillScreen();
  EditNotes('z');
  EXPECT_EQ(Get(0, 29), (Cell{36, 1, 0xFF, 0, 0}));
  // On the bottom line the view moves by one row and act_y stays, which still advances the cursor
  // from row 29 to 30.
  EXPECT_EQ(act_row, 11);
  EXPECT_EQ(act_y, 23);
  // Grid and effects lane show rows 11 to 30.
  EXPECT_EQ(Text(0, 4, 2), "0B");
  EXPECT_EQ(Text(0, 23, 2), "1E");
  EXPECT_EQ(Text(14, 23, 11), "C 5 4 .....");
  EXPECT_EQ(Text(75, 23, 3), "V21");
  // The note just typed has moved up one line with its row.
  EXPECT_EQ(Text(2, 22, 11), "C 3 1 .....");
}

TEST_F(NoteEntry, EntryOnRow63StaysAndRedrawsOneCell) {
  // 44 + 23 - 4 = 63, the last row of the pattern, so neither cursor nor view can advance, yet the
  // note is stored.
  act_row = 44;
  act_y = 23;
  FillScreen();
  EditNotes('z');
  EXPECT_EQ(Get(0, 63), (Cell{36, 1, 0xFF, 0, 0}));
  EXPECT_EQ(act_row, 44);
  EXPECT_EQ(act_y, 23);
  for (int i : Changed()) {
    EXPECT_EQ(i / 80, 23);
    // Track 0's cell covers columns 2 to 12; anything further right would mean a wider redraw.
    EXPECT_LE(i % 80, 12);
  }
}

TEST_F(NoteEntry, SecondDOnTheValueDigitIsRefused) {
  Aim(0);
  Put(3, 8, kC3);
  Aim(5);
  EditNotes('d');
  EXPECT_EQ(act_x, 26 + 9);
  act_column = 6;  // the command loop derives it from act_x
  // Here d is read as the hex digit 13, above the limit of 7 for the high digit, so the delay
  // stays 0 and the cursor does not move.
  EditNotes('d');
  EXPECT_EQ(Get(3, 8), (Cell{36, 1, 0xFF, 0x44, 0}));
  EXPECT_EQ(act_y, 9);
}

}  // namespace
