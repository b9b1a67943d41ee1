// Live playback: the song plays while the editor stays on screen and every
// key works. F7 plays from the cursor's row of the current pattern to the
// end of the song, Shift+F7 the current pattern from the cursor's row in a
// loop; F8 stops either. The row being played is highlighted in the grid;
// while following (the start value), the view, the current pattern and the
// cursor's row go with the song, so that a typed note lands where the music
// is. Edits reach the play buffers after each command, so an edit is heard
// the next time the song passes it. Also the tracks' mute and solo, which
// every playback honours.
#pragma once

#include <cstdint>

// 0: no live playback; 1: the song (F7); 2: a loop of one pattern (Shift+F7).
extern int16_t live_mode;
// 1: the view follows the song (the start value); 0: it stays where it is put.
extern int16_t live_follow;
// The row of the edit buffer shown as the one being played; -1 for none.
extern int16_t live_row;

// F7 and Shift+F7: (re)starts live playback from the cursor's row of the
// current pattern, on to the end of the song or (loop 1) in a loop of it.
void PlayLiveSong();
void PlayLiveLoop();
// Ends live playback, if it runs, with the all-notes-off of StopPlaying, and
// takes the playing row off the grid. The dialogs that load, save or delete
// the song call it first.
void StopLivePlayback();

// One pass of the command loop: refills the play buffers when the tick asks,
// ends live playback at the end of the song, and follows the song and shows
// its row. Does nothing while no live playback runs.
void ServeLivePlayback();
// After a command, with the pattern shown before it: what it changed of the
// song reaches the play buffers; a command that showed another pattern
// while following moves the song there, on at the same row; quitting stops
// playback.
void LiveAfterCommand(int16_t shown_before);
// The time the command loop may wait for a key while live playback runs:
// about until the next row.
unsigned LiveWait();

// Ctrl+F: switches following on or off (shown in the frame).
void ToggleFollow();
// Alt+F9 / Alt+F10: mutes or unmutes the cursor's track; solos it or ends
// its solo. Shown in the track headers; not part of the song.
void ToggleMute();
void ToggleSolo();

// Start of a run: no live playback, following on, no track muted or soloed.
void ResetLivePlayback();
