// Playback engine. The timer tick NewTimerHandler turns the rows of the
// pattern being played into MIDI note messages; the main thread raises the
// timer rate, hooks the tick, starts and stops playback and refills the play
// buffer that is not being played from the pattern bank.
//
// The tick and the main thread share the playback globals without locks. The
// main thread changes them only while `playing` is not 1, except that
// StopPlaying clears `playing` first, and the refill writes only the buffer
// that `pattern_pointer` does not name and clears `xms_swap` after the copy.
//
// For the editor's live playback the tick also honours the tracks' mute and
// solo, can loop one pattern, plays from any pair of buffers, and sends the
// main thread's messages that wait in the aside queue before its own. The
// main thread writes that queue, the masks and the buffer being played only
// between two interruptible points, so the tick sees each change whole.
#include "player/player.h"

#include <cstdio>

#include "console/textutil.h"
#include "midi/messages.h"
#include "midi/mpu401.h"
#include "model/bank.h"

NOTE_TO_PLAY notes_to_play[12] = {};
int8_t playing = 0;
uint8_t row_to_play = 0;
uint8_t speeder = 0;
uint8_t to_copy = 1;
uint8_t pattern_to_play = 0;
int8_t xms_swap = 0;
INTERRUPT_HANDLER OldTimerHandler = nullptr;
PATTERN pattern2 = {};
PATTERN* pattern_pointer = nullptr;
PATTERN* play_buffers[2] = {&pattern, &pattern2};
uint8_t loop_pattern = 0;
uint16_t muted_tracks = 0;
uint16_t soloed_tracks = 0;
uint32_t aside_lost = 0;

namespace {

constexpr uint8_t kNone = 0xFF;
constexpr uint8_t kMaxData = 0x7F;
constexpr uint8_t kTimerVector = 8;
constexpr uint16_t kPitCommand = 0x43;
constexpr uint16_t kPitCounter0 = 0x40;
constexpr uint8_t kPitMode = 0x36;  // counter 0, low then high byte, mode 3, binary
constexpr uint32_t kPitClock = 1193180;

void ResetNotesToPlay() {
  for (NOTE_TO_PLAY& n : notes_to_play) {
    n.channel = kNone;
    n.playtime = 0;
    n.old_note = kNone;
    n.old_channel = kNone;
  }
}

// Silences the track's last note, if it has sounded one since the reset.
void CutOldNote(const NOTE_TO_PLAY& n) {
  if (n.old_note == 0 || n.old_note > kMaxData || n.old_channel > 0x0F) return;
  SendNoteOff(n.old_channel, n.old_note);
}

// Sends the cell that falls due on its track. Only note-off cells and note
// cells with a note number and a channel index that MIDI can carry sound;
// anything else (empty cells among them) leaves the track as it was.
void PlayCell(NOTE_TO_PLAY& n, const RECORD& cell) {
  if (cell.note == kNoteOff) {
    CutOldNote(n);
    return;
  }
  if (cell.note == 0 || cell.note > kMaxData || n.channel > kRhythmIndex) return;
  const uint8_t ch = n.channel;
  CutOldNote(n);
  uint8_t vel = cell.velocity;
  if (vel == kNone) vel = velocities[SongChannel(ch)];
  if (vel > kMaxData) vel = kMaxData;
  SendNoteOn(ch, cell.note, vel);
  n.old_note = cell.note;
  n.old_channel = ch;
}

void LoadInto(PATTERN* buffer, int n) { LoadSlot(static_cast<int16_t>(n), buffer); }

constexpr unsigned kTickMicroseconds = 2000;  // one tick at 500 a second
constexpr unsigned kLongestWait = 20000;

// The aside queue: messages of the main thread, as bytes, for the tick. The
// main thread adds at aside_head, the tick takes from aside_tail.
constexpr uint16_t kAsideBytes = 192;
uint8_t aside[kAsideBytes];
uint16_t aside_head = 0;
uint16_t aside_tail = 0;

void SendAsideQueue() {
  while (aside_tail != aside_head) {
    MPU_Write(aside[aside_tail]);
    aside_tail = static_cast<uint16_t>((aside_tail + 1) % kAsideBytes);
  }
}

void SendAside(const uint8_t* message, uint16_t n) {
  if (playing != 1) {
    SendAsideQueue();
    for (uint16_t i = 0; i < n; i++) MPU_Write(message[i]);
    return;
  }
  const uint16_t used = static_cast<uint16_t>((aside_head + kAsideBytes - aside_tail) % kAsideBytes);
  if (used + n >= kAsideBytes) {
    aside_lost++;
    return;
  }
  for (uint16_t i = 0; i < n; i++) {
    aside[aside_head] = message[i];
    aside_head = static_cast<uint16_t>((aside_head + 1) % kAsideBytes);
  }
}

// Switches off the notes that tracks which no longer sound still sound.
void SilenceTracks() {
  for (int16_t i = 0; i < kTracks; ++i) {
    NOTE_TO_PLAY& n = notes_to_play[i];
    if (n.old_note == kNone || TrackSounds(i)) continue;
    CutOldNote(n);
    n.old_note = kNone;
    n.old_channel = kNone;
  }
}

}  // namespace

int16_t TrackSounds(int16_t track) {
  const uint16_t bit = static_cast<uint16_t>(1u << track);
  if ((muted_tracks & bit) != 0) return 0;
  return (soloed_tracks == 0 || (soloed_tracks & bit) != 0) ? 1 : 0;
}

void NewTimerHandler() {
  if (playing == 1 && pattern_pointer != nullptr) {
    SendAsideQueue();
    if ((muted_tracks | soloed_tracks) != 0) SilenceTracks();
    const PATTERN& buf = *pattern_pointer;
    const uint16_t row_start = static_cast<uint16_t>(row_to_play * speed);
    if (to_copy != 0) {
      for (int i = 0; i < kTracks; ++i) {
        const RECORD& cell = buf.track[i].row[row_to_play];
        if (cell.note == 0) continue;
        NOTE_TO_PLAY& n = notes_to_play[i];
        n.channel = MidiChannel(cell.channel);
        n.playtime = row_start;
        if (cell.effect == kEffectDelay) n.playtime = static_cast<uint16_t>(n.playtime + cell.effect_value);
        to_copy = 0;
      }
    }
    const uint16_t t = static_cast<uint16_t>(row_start + speeder);
    for (int i = 0; i < kTracks; ++i) {
      if (notes_to_play[i].playtime != t || !TrackSounds(static_cast<int16_t>(i))) continue;
      PlayCell(notes_to_play[i], buf.track[i].row[row_to_play]);
    }
    ++speeder;
    if (speeder == speed) {
      ++row_to_play;
      bool ended = false;
      if (row_to_play == kRows) {
        row_to_play = 0;
        if (loop_pattern == 0) {
          ++pattern_to_play;
          if (pattern_to_play == num_patterns + 1) {
            playing = 2;
            ended = true;
          } else {
            pattern_pointer = pattern_pointer == play_buffers[0] ? play_buffers[1] : play_buffers[0];
            xms_swap = 1;
          }
        }
      }
      if (!ended) {
        to_copy = 1;
        speeder = 0;
      }
    }
  }
  ChainInterrupt(OldTimerHandler);
}

void SetTimer(uint16_t iFreq) {
  // A rate of 0 has no divisor; it gets the slowest rate.
  uint32_t divisor = iFreq == 0 ? 0xFFFF : kPitClock / iFreq;
  if (divisor > 0xFFFF) divisor = 0xFFFF;
  outportb(kPitCommand, kPitMode);
  outportb(kPitCounter0, static_cast<uint8_t>(divisor & 0xFF));
  outportb(kPitCounter0, static_cast<uint8_t>(divisor >> 8));
}

void ResetTimer() {
  outportb(kPitCommand, kPitMode);
  outportb(kPitCounter0, 0xFF);
  outportb(kPitCounter0, 0xFF);
}

void InitTimerHandler() {
  INTERRUPT_HANDLER current = GetVect(kTimerVector);
  // Installing twice must not make the tick chain to itself.
  if (current != NewTimerHandler) OldTimerHandler = current;
  SetVect(kTimerVector, NewTimerHandler);
  playing = 0;
  ResetNotesToPlay();
}

void RemoveTimerHandler() { SetVect(kTimerVector, OldTimerHandler); }

void StartPlayingAt(int16_t pat, uint8_t row, PATTERN* first, PATTERN* second, uint8_t loop) {
  if (playing != 0) return;
  play_buffers[0] = first;
  play_buffers[1] = second;
  loop_pattern = loop;
  pattern_pointer = second;
  LoadInto(pattern_pointer, pat + 1);
  pattern_pointer = first;
  LoadInto(pattern_pointer, pat);
  ResetNotesToPlay();
  to_copy = 1;
  pattern_to_play = static_cast<uint8_t>(pat);
  row_to_play = row;
  speeder = 0;
  playing = 1;
}

void StartPlaying(int16_t pat) {
  if (playing == 0) StartPlayingAt(pat, 0, &pattern, &pattern2, 0);
  if (playing == 1 && xms_swap == 1) {
    LoadInto(pattern_pointer == &pattern ? &pattern2 : &pattern, pattern_to_play + 1);
    xms_swap = 0;
  }
}

void StopPlaying() {
  playing = 0;
  SendAsideQueue();
  // Channel indices 1 to 8, then the rhythm part's 9.
  for (uint8_t index = 1; index <= kRhythmIndex; ++index) SendAllNotesOff(index);
  ResetNotesToPlay();
}

unsigned MicrosecondsToNextRow() {
  long ticks = static_cast<long>(speed) - speeder;
  if (ticks < 1) ticks = 1;
  const unsigned long us = static_cast<unsigned long>(ticks) * kTickMicroseconds;
  return us > kLongestWait ? kLongestWait : static_cast<unsigned>(us);
}

void WaitForNextRow() { ReleaseTimeSlice(MicrosecondsToNextRow()); }

void SendAsideNoteOn(uint8_t index, uint8_t note, uint8_t velocity) {
  const uint8_t m[3] = {static_cast<uint8_t>(0x90 + index), note, velocity};
  SendAside(m, 3);
}

void SendAsideNoteOff(uint8_t index, uint8_t note) { SendAsideNoteOn(index, note, 0x00); }

void SendAsideProgramChange(uint8_t index, uint8_t program) {
  const uint8_t m[2] = {static_cast<uint8_t>(0xC0 + index), program};
  SendAside(m, 2);
}

void ShowNfo() {
  GotoXY(0, 5);
  printf("Pattern: %2d of %2d / Line: %2d of 64", pattern_to_play + 1, num_patterns + 1,
         row_to_play + 1);
  fflush(stdout);
}
