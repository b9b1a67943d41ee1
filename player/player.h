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

// Gives up the processor until about the start of the next row (the tick
// runs 500 times a second, `speed` ticks per row), for 2 to 20 ms; a key
// ends the wait at once. Nothing of a play loop needs it sooner: a refill
// that the tick asks for at the start of a pattern has the whole pattern's
// time. MicrosecondsToNextRow() is that time.
unsigned MicrosecondsToNextRow();
void WaitForNextRow();

// ---- The editor's live playback and its tracks --------------------------------
//
// The two play buffers that the tick switches between at the end of a
// pattern: `pattern` and `pattern2` as StartPlaying sets them, or another
// pair that StartPlayingAt was given.
extern PATTERN* play_buffers[2];
// 1: after its last row the tick plays the same pattern again, from row 0,
// and asks for no refill (a loop of one pattern); 0: on to the next one.
extern uint8_t loop_pattern;
// Tracks that are muted and soloed, bit i for track i. A track sounds when
// it is not muted and either no track is soloed or it is. The tick sends
// nothing for a track that does not sound and switches off at once the note
// it still sounds. Written whole by the main thread at any time.
extern uint16_t muted_tracks;
extern uint16_t soloed_tracks;
// 1 when track `track` (0 to 11) sounds under muted_tracks and soloed_tracks.
int16_t TrackSounds(int16_t track);

// While stopped: the start of StartPlaying, but from row `row` (0 to 63) of
// pattern `pat`, with the play buffers `first` (pat) and `second` (pat + 1)
// and `loop` for loop_pattern. Does nothing while playing is not 0; the
// caller refills `second` itself when xms_swap asks for it.
void StartPlayingAt(int16_t pat, uint8_t row, PATTERN* first, PATTERN* second, uint8_t loop);

// Messages of the main thread while a song may play. While the tick sends
// (playing 1) they wait in a queue that the tick sends first on its next
// run, so that no message of the main thread comes between the bytes of one
// of the tick's; otherwise they go out at once, after what still waits. A
// message that finds the queue full is dropped and counted in aside_lost.
void SendAsideNoteOn(uint8_t index, uint8_t note, uint8_t velocity);
void SendAsideNoteOff(uint8_t index, uint8_t note);
void SendAsideProgramChange(uint8_t index, uint8_t program);
extern uint32_t aside_lost;
