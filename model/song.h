// Song data model: the cell, effects-lane, track and pattern records, their
// byte image, the tables of note and preset names, and the song and editor
// state shared by both programs.
#pragma once

#include <cstddef>
#include <cstdint>

// One cell of the grid.
struct RECORD {
  uint8_t note;          // 0 empty, 1-127 note, 128 note-off
  uint8_t channel;       // 0 rhythm, 1-8 melodic, 255 none
  uint8_t velocity;      // 0-127, 255 the channel's default
  uint8_t effect;        // 0 none, 0x44 ('D') delay
  uint8_t effect_value;  // the effect's argument (delay in ticks)
};

// One entry of a track's effects lane.
struct EFFECT {
  uint8_t type;
  uint8_t value;
};

struct TRACK {
  RECORD row[64];
  EFFECT effect[64];
};

struct PATTERN {
  TRACK track[12];
};

// A rectangle of cells and its kind: 0 none, 1 block, 2 whole track, 3 whole pattern.
struct SELECTION_BLOCK {
  uint8_t x1;
  uint8_t x2;
  uint8_t y1;
  uint8_t y2;
  uint8_t type;
};

static_assert(sizeof(RECORD) == 5);
static_assert(offsetof(RECORD, note) == 0 && offsetof(RECORD, channel) == 1 &&
              offsetof(RECORD, velocity) == 2 && offsetof(RECORD, effect) == 3 &&
              offsetof(RECORD, effect_value) == 4);
static_assert(sizeof(EFFECT) == 2 && offsetof(EFFECT, value) == 1);
static_assert(sizeof(TRACK) == 448 && offsetof(TRACK, effect) == 320);
static_assert(sizeof(PATTERN) == 5376);
static_assert(sizeof(SELECTION_BLOCK) == 5);

constexpr uint8_t kNoteOff = 128;
constexpr uint8_t kEffectDelay = 0x44;
constexpr int kTracks = 12;
constexpr int kRows = 64;

// Pattern buffers: the edit buffer (also the first play buffer) and the clipboard.
extern PATTERN pattern;
extern PATTERN selection_pattern;
extern const int16_t pattern_size;  // 5376

// Song state.
extern int16_t num_patterns;     // index of the last pattern, 0-99
extern int16_t speed;            // ticks per row
extern uint8_t instruments[9];   // entry c: program of channel c (entry 0: 128, rhythm)
extern uint8_t velocities[9];    // default velocity per channel

// Editor state (start values in song.cpp). The cursor stands on track
// CursorTrack() and row CursorRow().
extern int16_t act_pattern;       // the pattern in the edit buffer, 0 to num_patterns
extern int16_t act_row;           // the row on the grid's first line (screen line 4), 0-44
extern int16_t act_track;         // the track in the grid's first column, 0-6
extern int16_t act_x;             // the cursor's screen column, 2-72
extern int16_t act_y;             // the cursor's screen line, 4-23
extern int16_t act_column;        // the cursor's field: 0 note, 1 octave, 2 channel, 3-4
                                  // velocity digits, 5 effect, 6-7 effect value digits
extern int16_t act_effect_track;  // the track whose effects lane is shown (always 1)
extern int16_t act_octave;        // the octave of note entry, 0-9
extern int16_t act_channel;       // the channel given to entered notes, 0-8
extern int16_t quit;              // 1 ends the editor's command loop
extern uint8_t note_on;           // the auditioned note still sounding; 0 none
extern uint8_t note_on_chan;      // the channel of that note, 0-8
extern int16_t note_on_time;      // command-loop passes counted while it sounds, 0-2999
extern SELECTION_BLOCK selection; // the block being marked (type 0: none)
extern SELECTION_BLOCK sel_made;  // what the clipboard holds (type 0: nothing)

// Tables.
extern const char notes[12][3];
extern const char mt32ins[129][9];

// The cursor's track, act_track + (act_x - 2) / 12, and row,
// act_row + act_y - 4.
int CursorTrack();
int CursorRow();
