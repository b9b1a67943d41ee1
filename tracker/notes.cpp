// Note and field entry: one typed character for the cell under the cursor.
// On the note field the letter and digit keys form a two-row piano keyboard;
// an entered note is written with the current channel and sounded at once
// (one auditioned note at a time; the command loop switches it off after its
// idle passes). The other fields take an octave digit, a channel digit, a
// hexadecimal velocity, the delay letter and a hexadecimal delay value.
#include "tracker/notes.h"

#include "console/textutil.h"
#include "midi/messages.h"
#include "model/bank.h"
#include "model/song.h"
#include "player/player.h"
#include "tracker/screen.h"

namespace {

// The piano keys and their semitone offsets from C of `act_octave`.
struct PianoKey {
  char key;
  uint8_t offset;
};

constexpr PianoKey kPiano[] = {
    {'z', 0},  {'s', 1},  {'x', 2},  {'d', 3},  {'c', 4},  {'v', 5},  {'g', 6},
    {'b', 7},  {'h', 8},  {'n', 9},  {'j', 10}, {'m', 11}, {',', 12}, {'q', 12},
    {'2', 13}, {'w', 14}, {'3', 15}, {'e', 16}, {'r', 17}, {'5', 18}, {'t', 19},
    {'6', 20}, {'y', 21}, {'7', 22}, {'u', 23}, {'i', 24}, {'9', 25}, {'o', 26},
    {'0', 27}, {'p', 28},
};

// A MIDI data byte never has its top bit set; a velocity loaded from a file
// may be out of range.
uint8_t DataByte(uint8_t v) { return v > 0x7F ? 0x7F : v; }

void Place() { GotoXY(static_cast<uint8_t>(act_x), static_cast<uint8_t>(act_y)); }

// Moves the cursor down one row after an accepted entry; on the last screen
// line the view scrolls, on the pattern's last row the cursor stays.
void Advance() {
  if (act_y < 23) {
    act_y++;
  } else if (act_row < 44) {
    act_row++;
    DrawPattern();
    DrawEffectsPattern();
  }
  Place();
}

void SetEmpty(int t, int r) {
  SetRecord(static_cast<uint8_t>(t), static_cast<uint8_t>(r), 0, 0xFF, 0xFF, 0, 0);
}

void SetNoteOff(int t, int r) {
  SetRecord(static_cast<uint8_t>(t), static_cast<uint8_t>(r), kNoteOff, 0xFF, 0xFF, 0, 0);
}

void Draw(int offset, int t, int r) {
  DrawRecord(static_cast<int16_t>(act_x - offset), act_y, static_cast<int16_t>(t),
             static_cast<int16_t>(r));
}

bool IsDigit(int k, int low, int high) { return k >= low && k <= high; }
bool IsHexLow(int k) { return IsDigit(k, '0', '9') || IsDigit(k, 'a', 'f'); }
char HexUpper(int k) { return static_cast<char>(k >= 'a' ? k - 'a' + 'A' : k); }

void NoteField(int k, int t, int r) {
  if (k == '.') {
    SetEmpty(t, r);
    Draw(0, t, r);
    Advance();
    return;
  }
  if (k == '/') {
    SetNoteOff(t, r);
    Draw(0, t, r);
    Advance();
    return;
  }
  int offset = -1;
  for (const PianoKey& p : kPiano) {
    if (p.key == k) offset = p.offset;
  }
  if (offset < 0) return;
  int notenum = offset + 12 * act_octave;
  if (notenum > 108) return;
  if (notenum < 12) {
    Advance();
    return;
  }
  RECORD& cell = pattern.track[t].row[r];
  uint8_t channel = static_cast<uint8_t>(act_channel);
  cell.note = static_cast<uint8_t>(notenum);
  cell.channel = channel;
  Draw(0, t, r);
  if (note_on != 0) SendAsideNoteOff(MidiChannel(note_on_chan), note_on);
  SendAsideNoteOn(MidiChannel(channel), static_cast<uint8_t>(notenum), DataByte(velocities[channel]));
  note_on_chan = channel;
  note_on = static_cast<uint8_t>(notenum);
  Advance();
}

void OctaveField(int k, int t, int r) {
  RECORD& cell = pattern.track[t].row[r];
  if (k == '.') {
    SetEmpty(t, r);
    Draw(2, t, r);
    Place();
    return;
  }
  if (k == '/') {
    SetNoteOff(t, r);
    Draw(2, t, r);
    Advance();
    return;
  }
  if (!IsDigit(k, '1', '9')) return;
  int d = k - '0';
  if (cell.note == 0) return;
  if (cell.note % 12 != 0 && d == 9) return;
  cell.note = static_cast<uint8_t>(cell.note % 12 + 12 * d);
  Draw(2, t, r);
  Advance();
}

void ChannelField(int k, int t, int r) {
  if (!IsDigit(k, '0', '8')) return;
  RECORD& cell = pattern.track[t].row[r];
  if (cell.note == 0) return;
  cell.channel = static_cast<uint8_t>(k - '0');
  Draw(4, t, r);
  Advance();
}

// The two hexadecimal digits of a velocity or an effect value: `high` is
// the high digit (0 to 7 only, so a typed value stays within 0x7F), else the
// low digit (0 to 9, a to f).
bool HexDigitKey(int k, bool high) { return k == '.' || (high ? IsDigit(k, '0', '7') : IsHexLow(k)); }

void VelocityField(int k, int t, int r, bool high) {
  RECORD& cell = pattern.track[t].row[r];
  char veltemp[3] = {'0', '0', 0};
  // The default (0xFF) counts as 00. Any other value keeps its digits, also
  // one above 0x7F read from a file (playback sends at most 0x7F).
  ByteToHex(cell.velocity == 0xFF ? 0 : cell.velocity, veltemp);
  if (!HexDigitKey(k, high)) return;
  if (k != '.') veltemp[high ? 0 : 1] = HexUpper(k);
  if (cell.note == 0) return;
  cell.velocity = k == '.' ? 0xFF : static_cast<uint8_t>(HexToByte(veltemp));
  Draw(high ? 6 : 7, t, r);
  Advance();
}

void EffectField(int k, int t, int r) {
  RECORD& cell = pattern.track[t].row[r];
  if (k == 'd') {
    if (cell.note == 0) return;
    cell.effect = kEffectDelay;
    cell.effect_value = 0;
    Draw(8, t, r);
    act_x++;
    Place();
    return;
  }
  if (k == '.') {
    if (cell.note == 0) return;
    cell.effect = 0;
    cell.effect_value = 0;
    Draw(8, t, r);
    Advance();
  }
}

void EffectValueField(int k, int t, int r, bool high) {
  RECORD& cell = pattern.track[t].row[r];
  char veltemp[3] = {'0', '0', 0};
  ByteToHex(cell.effect_value, veltemp);
  if (!HexDigitKey(k, high)) return;
  if (k != '.') veltemp[high ? 0 : 1] = HexUpper(k);
  if (cell.note == 0 || cell.effect == 0) return;
  if (k == '.') {
    cell.effect = 0;
    cell.effect_value = 0;
  } else {
    cell.effect_value = static_cast<uint8_t>(HexToByte(veltemp));
  }
  Draw(high ? 9 : 10, t, r);
  Advance();
}

}  // namespace

void AuditionOff() {
  if (note_on == 0) return;
  SendAsideNoteOff(MidiChannel(note_on_chan), note_on);
  note_on = 0;
  note_on_time = 0;
}

void EditNotes(int8_t k) {
  const int t = CursorTrack();
  const int r = CursorRow();
  if (t < 0 || t >= kTracks || r < 0 || r >= kRows) return;
  int key = static_cast<uint8_t>(k);
  switch (act_column) {
    case 0: NoteField(key, t, r); break;
    case 1: OctaveField(key, t, r); break;
    case 2: ChannelField(key, t, r); break;
    case 3: VelocityField(key, t, r, true); break;
    case 4: VelocityField(key, t, r, false); break;
    case 5: EffectField(key, t, r); break;
    case 6: EffectValueField(key, t, r, true); break;
    case 7: EffectValueField(key, t, r, false); break;
    default: break;
  }
}
