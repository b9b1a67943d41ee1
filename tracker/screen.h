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
