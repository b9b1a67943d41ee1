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

// Marks in free cells of the frame's row 2: "Esc" at columns 2 to 4 while an
// Esc prefix waits for its key (0 puts the frame back), and a short message,
// `text` followed by `more`, from column 7 (at most 34 characters) until
// ClearMessage. A full redraw clears both.
void DrawEscPrefix(int16_t shown);
void DrawMessage(const char* text, const char* more = "");
void ClearMessage();
