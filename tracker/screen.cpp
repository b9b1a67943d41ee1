// The editor screen: frame, grid of 6 tracks x 20 rows with row numbers and
// track headers, the effects lane of one track and the information panel.
// Everything is drawn straight into the text page from the song and editor
// state; nothing here remembers what the screen shows. While live playback
// runs, the row being played is drawn on blue, and its state shows in the
// frame.
#include "tracker/screen.h"

#include "console/textutil.h"
#include "model/song.h"
#include "player/player.h"
#include "tracker/live.h"

namespace {

// The character that fills the border and the gaps between tracks; drawing it again over text is
// how text is taken off the frame.
constexpr uint8_t kFrame = 0xB0;

// A three-position number field: blanks, then the number right-aligned.
void PrintField3(int16_t x, int16_t y, int16_t num) {
  // The blanks come first because PrintNum writes only the digits: going from 100 to 99 would
  // otherwise leave the old 1 in front. A 7 lands in the third cell, a 42 in the last two.
  Printf(x, y, "   ");
  if (num < 10) {
    PrintNum(static_cast<int16_t>(x + 2), y, num);
  } else if (num < 100) {
    PrintNum(static_cast<int16_t>(x + 1), y, num);
  } else {
    PrintNum(x, y, num);
  }
}

// The two corners may come in either order and both belong to the block: x1 = 5 and x2 = 2 cover
// tracks 2 to 5. With a type other than 1 no cell is selected.
bool InSelection(int16_t track, int16_t row) {
  if (selection.type != 1) return false;
  const int lo_x = selection.x1 < selection.x2 ? selection.x1 : selection.x2;
  const int hi_x = selection.x1 < selection.x2 ? selection.x2 : selection.x1;
  const int lo_y = selection.y1 < selection.y2 ? selection.y1 : selection.y2;
  const int hi_y = selection.y1 < selection.y2 ? selection.y2 : selection.y1;
  return track >= lo_x && track <= hi_x && row >= lo_y && row <= hi_y;
}

constexpr uint8_t kPlayingRowBackground = 1;  // blue
constexpr int16_t kPlayStateRow = 1;
constexpr int16_t kPlayStateColumn = 2;
// Room for the longest text: "Looping the pattern" (19) and ", following" (11) make 30.
constexpr int16_t kPlayStateWidth = 30;

constexpr int16_t kMarkRow = 2;
constexpr int16_t kEscColumn = 2;
constexpr int16_t kMessageColumn = 7;
// The message ends at column 40 at the latest, before "Speed:" at column 43 of the same row.
constexpr int16_t kMessageWidth = 34;
// How many cells the message on screen covers, 0 when there is none; ClearMessage puts back
// exactly that many frame cells.
int16_t message_length = 0;

// Changes the current colours, so a caller that prints text afterwards must set its own first.
void DrawFrame(int16_t x, int16_t y, int16_t n) {
  SetTextColor(7);
  SetTextBackground(6);
  for (int16_t i = 0; i < n; i++) PutChar(static_cast<int16_t>(x + i), y, kFrame);
}

}  // namespace

void DrawEscPrefix(int16_t shown) {
  if (shown) {
    SetTextColor(15);
    SetTextBackground(4);
    Printf(kEscColumn, kMarkRow, "Esc");
  } else {
    DrawFrame(kEscColumn, kMarkRow, 3);
  }
}

void DrawMessage(const char* text, const char* more) {
  // The old message goes first, while its length is still known; a shorter new one would otherwise
  // leave its tail behind.
  ClearMessage();
  char line[kMessageWidth + 1];
  int16_t n = 0;
  for (const char* p = text; n < kMessageWidth && *p != 0; p++) line[n++] = *p;
  // `n` runs on from the first loop, so `more` gets only the room `text` left and is the part that
  // is cut.
  for (const char* p = more; n < kMessageWidth && *p != 0; p++) line[n++] = *p;
  line[n] = 0;
  SetTextColor(15);
  SetTextBackground(0);
  Printf(kMessageColumn, kMarkRow, line);
  message_length = n;
}

void ClearMessage() {
  if (message_length == 0) return;
  DrawFrame(kMessageColumn, kMarkRow, message_length);
  message_length = 0;
}

void DrawScreen() {
  // The frame drawn below covers the message, so only its length has to be forgotten.
  message_length = 0;
  SetTextColor(7);
  SetTextBackground(6);
  for (int16_t x = 0; x < 80; x++) {
    for (int16_t y = 0; y < 4; y++) PutChar(x, y, kFrame);
    PutChar(x, 24, kFrame);
  }
  for (int16_t y = 4; y < 24; y++) {
    PutChar(78, y, kFrame);
    PutChar(79, y, kFrame);
  }

  WaitRetrace();

  SetTextColor(6);
  SetTextBackground(0);
  for (int16_t y = 4; y < 24; y++) {
    for (int16_t x = 2; x <= 72; x++) PutChar(x, y, ' ');
    // A track's cell is 11 characters wide in a step of 12: the first fills columns 2 to 12, its
    // separator is column 13, and the sixth ends at 72. DrawPattern does not draw the separators
    // again, so a cell must never be wider.
    for (int16_t x = 13; x <= 61; x = static_cast<int16_t>(x + 12)) PutChar(x, y, kFrame);
  }

  DrawPattern();
  DrawEffectsPattern();
  DrawInfo();
  DrawPlayState();
  GotoXY(static_cast<uint8_t>(act_x), static_cast<uint8_t>(act_y));
}

// Nothing is clipped here: act_track may be at most 6 and act_row at most 44, or the cells read
// would lie beyond the 12 tracks and 64 rows.
void DrawPattern() {
  for (int16_t t = act_track; t < act_track + 6; t++) {
    for (int16_t r = act_row; r < act_row + 20; r++) {
      DrawRecord(static_cast<int16_t>(2 + 12 * (t - act_track)), static_cast<int16_t>(4 + r - act_row), t, r);
    }
  }

  SetTextColor(15);
  SetTextBackground(6);
  char hex[3];
  for (int16_t r = act_row; r < act_row + 20; r++) {
    ByteToHex(static_cast<uint8_t>(r), hex);
    const auto y = static_cast<int16_t>(4 + r - act_row);
    Printf(0, y, hex);
    Printf(73, y, hex);
  }

  DrawTrackHeaders();
}

// The highlight comes from live_row at the time of drawing, so when live_row changes both the old
// row and the new one need this call.
void DrawGridRow(int16_t row) {
  if (row < act_row || row >= act_row + 20) return;
  for (int16_t t = act_track; t < act_track + 6; t++) {
    DrawRecord(static_cast<int16_t>(2 + 12 * (t - act_track)), static_cast<int16_t>(4 + row - act_row), t, row);
  }
}

void DrawTrackHeaders() {
  SetTextBackground(1);
  for (int16_t i = 0; i < 6; i++) {
    const auto track = static_cast<int16_t>(act_track + i);
    const auto x = static_cast<int16_t>(2 + 12 * i);
    const uint16_t bit = static_cast<uint16_t>(1u << track);
    SetTextColor(15);
    // Clears the marks and digits of the track shown here before, as after a sideways scroll from
    // 10 to 9.
    Printf(x, 3, "           ");
    if ((muted_tracks & bit) != 0) PutChar(static_cast<int16_t>(x + 1), 3, 'M');
    if ((soloed_tracks & bit) != 0) PutChar(static_cast<int16_t>(x + 2), 3, 'S');
    // Dimmed only after the marks are drawn, so M and S stay bright.
    if (!TrackSounds(track)) SetTextColor(7);
    PrintNum(static_cast<int16_t>(x + 5), 3, track);
  }
  SetTextColor(15);
}

void DrawPlayState() {
  DrawFrame(kPlayStateColumn, kPlayStateRow, kPlayStateWidth);
  if (live_mode == 0) return;
  SetTextColor(15);
  SetTextBackground(0);
  Printf(kPlayStateColumn, kPlayStateRow, live_mode == 2 ? "Looping the pattern" : "Playing the song");
  if (live_follow != 0) {
    // Directly behind the first text, which is 19 or 16 characters long.
    Printf(static_cast<int16_t>(kPlayStateColumn + (live_mode == 2 ? 19 : 16)), kPlayStateRow, ", following");
  }
}

// Fills 11 cells: note in 0 to 2, channel in 3 to 5, velocity in 6 and 7, effect letter and value
// in 8 to 10. The background is chosen once for the whole cell; later steps change only the text
// colour.
void DrawRecord(int16_t x, int16_t y, int16_t track, int16_t row) {
  const RECORD& rec = pattern.track[track].row[row];
  const bool accent = row % 4 == 0;

  SetTextColor(7);
  // The selection wins over the playing row, so a selected cell keeps its colour while playback
  // passes it.
  SetTextBackground(InSelection(track, row) ? 4 : row == live_row ? kPlayingRowBackground : 0);

  // Without a valid note the whole cell looks empty, even if the record holds a channel, velocity
  // or effect.
  if (rec.note == 0 || rec.note > kNoteOff) {
    if (accent) SetTextColor(14);
    Printf(x, y, "... . .....");
    return;
  }

  SetTextColor(accent ? 10 : 2);
  if (rec.note == kNoteOff) {
    Printf(x, y, "---");
  } else {
    // Note 60 takes name 60 % 12 = 0 and octave 60 / 12 = 5, the octave going into the third cell.
    Printf(x, y, notes[rec.note % 12]);
    PrintNum(static_cast<int16_t>(x + 2), y, static_cast<int16_t>(rec.note / 12));
  }

  SetTextColor(accent ? 15 : 7);
  if (rec.channel != 0xFF) {
    // Blanks first, so that a two-digit channel (possible only from a file)
    // keeps both its digits; a third one gives way to the velocity.
    PutChar(static_cast<int16_t>(x + 3), y, ' ');
    PutChar(static_cast<int16_t>(x + 5), y, ' ');
    PrintNum(static_cast<int16_t>(x + 4), y, rec.channel);
  } else {
    SetTextColor(accent ? 14 : 7);
    Printf(static_cast<int16_t>(x + 3), y, " . ");
  }

  // 0xFF means no velocity was given; 0 is a real value and shows as 00.
  if (rec.velocity != 0xFF) {
    char hex[3];
    ByteToHex(rec.velocity, hex);
    Printf(static_cast<int16_t>(x + 6), y, hex);
  } else {
    SetTextColor(accent ? 14 : 7);
    Printf(static_cast<int16_t>(x + 6), y, "..");
  }

  if (rec.effect != 0) {
    SetTextColor(accent ? 11 : 3);
    // The effect is stored as its character code and drawn as it is.
    PutChar(static_cast<int16_t>(x + 8), y, rec.effect);
    char hex[3];
    ByteToHex(rec.effect_value, hex);
    Printf(static_cast<int16_t>(x + 9), y, hex);
  } else {
    SetTextColor(accent ? 14 : 7);
    Printf(static_cast<int16_t>(x + 8), y, "...");
  }
}

void DrawEffectsPattern() {
  SetTextColor(7);
  SetTextBackground(0);
  const TRACK& lane = pattern.track[act_effect_track];
  char hex[3];
  // The same rows as the grid, so the lane lines up with it and must be redrawn whenever act_row
  // changes.
  for (int16_t r = act_row; r < act_row + 20; r++) {
    const EFFECT& e = lane.effect[r];
    const auto y = static_cast<int16_t>(4 + r - act_row);
    if (e.type == 0) {
      Printf(75, y, "...");
    } else if (e.type == 0x56) {
      PutChar(75, y, 'V');
      ByteToHex(e.value, hex);
      Printf(76, y, hex);
    }
  }

  SetTextColor(15);
  SetTextBackground(1);
  Printf(75, 3, "< >");
  // The number goes into the gap of "< >"; 10 and 11 also take the place of the ">".
  PrintNum(76, 3, act_effect_track);
}

void DrawInfo() {
  SetTextColor(15);

  // Channel and instrument, then the octave below it.
  SetTextBackground(6);
  Printf(58, 1, "Channel:");
  SetTextBackground(0);
  Printf(66, 1, " ");
  PrintNum(67, 1, act_channel);
  Printf(68, 1, " - ");
  // A program number above the table (possible only from a song file written
  // elsewhere) shows no name rather than reading past the table.
  const uint8_t program = instruments[act_channel];
  // Index 128 is still a valid entry. The name starts at column 71, which leaves 9 columns to the
  // screen's edge.
  Printf(71, 1, program <= 128 ? mt32ins[program] : "        ");

  SetTextBackground(6);
  Printf(59, 2, "Octave:");
  SetTextBackground(0);
  Printf(66, 2, " ");
  PrintNum(67, 2, act_octave);

  // Pattern number and the number of the last pattern.
  SetTextBackground(6);
  Printf(41, 1, "Pattern:");
  SetTextBackground(0);
  Printf(49, 1, " ");
  PrintField3(50, 1, act_pattern);
  SetTextBackground(6);
  PutChar(53, 1, '/');
  SetTextBackground(0);
  // The last pattern's number, counted from 0: a song with a single pattern shows 0/0.
  PrintField3(54, 1, num_patterns);

  // Speed.
  SetTextBackground(6);
  Printf(43, 2, "Speed:");
  SetTextBackground(0);
  PrintField3(49, 2, speed);
}
