// Playback engine: the timer tick that turns pattern rows into MIDI notes,
// and the main-thread control of playback and of the timer.
#pragma once

#include <cstdint>

#include "model/song.h"
#include "platform/pc.h"

// Per track: what the tick plays next, and the last note it sounded.
struct NOTE_TO_PLAY {
  uint8_t channel;      // MIDI channel index of the row's cell (0xFF: none)
  uint16_t playtime;    // tick of the pattern's row at which the cell is due
  uint8_t old_note;     // the last note sounded on the track (0xFF: none)
  uint8_t old_channel;  // its channel index
};

extern NOTE_TO_PLAY notes_to_play[12];
extern int8_t playing;             // 0 stopped, 1 playing, 2 finished (end of the song)
extern uint8_t row_to_play;        // the row being played, 0-63
extern uint8_t speeder;            // ticks of the row played so far
extern uint8_t to_copy;            // 1: the next tick latches the row's cells
extern uint8_t pattern_to_play;    // the song's pattern being played
extern int8_t xms_swap;            // 1: the play buffer just left wants the next pattern
extern INTERRUPT_HANDLER OldTimerHandler;  // the handler the tick chains to
extern PATTERN pattern2;           // the second play buffer (the first is `pattern`)
extern PATTERN* pattern_pointer;   // the play buffer being played

// The timer tick: while playing is 1, sends the MIDI notes due on this tick
// of the pattern in *pattern_pointer, moves on a tick, row and pattern, and
// sets playing to 2 after the song's last row; always chains to
// OldTimerHandler. Never touches the bank or the screen.
void NewTimerHandler();
// Programs counter 0 of the timer for iFreq ticks per second (0, or a rate
// too slow for the counter, gives the slowest rate).
void SetTimer(uint16_t iFreq);
// Puts counter 0 back to the BIOS rate (about 18.2 per second).
void ResetTimer();
// Installs NewTimerHandler on the timer vector, remembering the handler it
// replaces (not itself, when installed twice); playback stopped.
void InitTimerHandler();
// Puts back the handler InitTimerHandler found.
void RemoveTimerHandler();
// While stopped: loads patterns pat and pat + 1 from the bank into the two
// play buffers and starts playback at row 0 of pat. While playing: refills
// the play buffer the tick has left, when it asks for it. Call at least once
// per pattern while playing.
void StartPlaying(int16_t pat);
// Stops playback (playing 0 first), then sends All Notes Off on the nine
// channels.
void StopPlaying();
// Prints the position "Pattern: p of n / Line: r of 64" on standard output,
// from the start of line 5.
void ShowNfo();
