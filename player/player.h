// Playback engine: the timer tick that turns pattern rows into MIDI notes,
// and the main-thread control of playback and of the timer.
#pragma once

#include <cstdint>

#include "model/song.h"
#include "platform/pc.h"

struct NOTE_TO_PLAY {
  uint8_t channel;
  uint16_t playtime;
  uint8_t old_note;
  uint8_t old_channel;
};

extern NOTE_TO_PLAY notes_to_play[12];
extern int8_t playing;  // 0 stopped, 1 playing, 2 finished
extern uint8_t row_to_play;
extern uint8_t speeder;
extern uint8_t to_copy;
extern uint8_t pattern_to_play;
extern int8_t xms_swap;
extern INTERRUPT_HANDLER OldTimerHandler;
extern PATTERN pattern2;
extern PATTERN* pattern_pointer;

void NewTimerHandler();
void SetTimer(uint16_t iFreq);
void ResetTimer();
void InitTimerHandler();
void RemoveTimerHandler();
void StartPlaying(int16_t pat);
void StopPlaying();
void ShowNfo();
