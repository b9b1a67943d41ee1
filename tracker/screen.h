// The editor screen, drawn straight into the text page from the song and
// editor state.
#pragma once

#include <cstdint>

// The whole screen: frame, grid, effects lane and information panel.
void DrawScreen();
// The grid of the six tracks act_track.. and twenty rows act_row.. shown.
void DrawPattern();
// One cell of the edit buffer (track, row) at screen column x, line y.
void DrawRecord(int16_t x, int16_t y, int16_t track, int16_t row);
// The effects lane of track act_effect_track.
void DrawEffectsPattern();
// The information panel: pattern, octave, channel, speed.
void DrawInfo();
// The visible cells of one row of the grid; nothing when the row is out of
// view (or -1).
void DrawGridRow(int16_t row);
// The six track headers above the grid: the track numbers, each with an M
// when the track is muted and an S when it is soloed, the number dimmed when
// the track does not sound.
void DrawTrackHeaders();
// The state of live playback in the frame's row 1 (from column 2): "Playing
// the song" or "Looping the pattern", with ", following" while the view
// follows it; the frame alone when none runs.
void DrawPlayState();

// Marks in free cells of the frame's row 2: "Esc" at columns 2 to 4 while an
// Esc prefix waits for its key (0 puts the frame back), and a short message,
// `text` followed by `more`, from column 7 (at most 34 characters) until
// ClearMessage. A full redraw clears both.
void DrawEscPrefix(int16_t shown);
void DrawMessage(const char* text, const char* more = "");
void ClearMessage();
