// Live playback (see live.h) and the tracks' mute and solo.
//
// Play buffers. Live playback never plays the edit buffer: the tick plays a
// pair of buffers of its own, which hold copies of the song's patterns (the
// edit buffer for the current pattern, the bank's slot for any other). After
// every command, and whenever the tick has moved on to the next pattern, the
// pattern being played and the one after it are copied in anew. The copies
// are read into spare buffers first (a bank transfer is an interruptible
// point) and then put into the play buffers with no interruptible point in
// between, so that the tick, which runs only at such points, finds every
// cell either as it was or as it is now, never half written.
//
// Waiting. A pass of the command loop waits about until the next row, as the
// player does, so that live playback costs what playback costs; while an
// auditioned note sounds the loop keeps its short waits, which time the note.
// While a dialog waits for a key (the instrument dialog, the help, the quit
// box) the keyboard's wait service keeps the play buffers filled, so the song
// plays on behind it.
#include "tracker/live.h"

#include "console/keyb.h"
#include "console/textutil.h"
#include "model/bank.h"
#include "model/song.h"
#include "player/player.h"
#include "tracker/screen.h"

int16_t live_mode = 0;
int16_t live_follow = 1;
int16_t live_row = -1;

namespace {

PATTERN live_buffers[2];
PATTERN incoming[2];
// The song's row the cursor was last moved to while following; -1: none.
int16_t followed_row = -1;

PATTERN* OtherBuffer(const PATTERN* b) { return b == play_buffers[0] ? play_buffers[1] : play_buffers[0]; }

// Pattern n of the song as it stands now.
void SongPattern(int16_t n, PATTERN* out) {
  if (n == act_pattern && edit_buffer_in_bank == 0) {
    *out = pattern;
  } else {
    LoadSlot(n, out);
  }
}

// Copies pattern `at` into the buffer being played and, unless it loops,
// the pattern after it into the other one, and makes `at` the pattern being
// played; `at` -1 stands for the pattern being played. Should the tick move
// on to the next pattern while the copies are read, they are read again.
void FillPlayBuffers(int16_t at) {
  for (int tries = 0; tries < 4; tries++) {
    PATTERN* const played = pattern_pointer;
    const uint8_t seen = pattern_to_play;
    const int16_t want = at >= 0 ? at : seen;
    SongPattern(want, &incoming[0]);
    if (loop_pattern == 0) SongPattern(static_cast<int16_t>(want + 1), &incoming[1]);
    // No interruptible point from here on.
    if (pattern_pointer != played || pattern_to_play != seen) continue;
    *played = incoming[0];
    if (loop_pattern == 0) *OtherBuffer(played) = incoming[1];
    pattern_to_play = static_cast<uint8_t>(want);
    xms_swap = 0;
    return;
  }
}

void ShowPlayingRow(int16_t row) {
  if (row == live_row) return;
  const int16_t old = live_row;
  live_row = row;
  DrawGridRow(old);
  DrawGridRow(row);
}

// Shows pattern `at` and puts the cursor on row `row`, scrolling the view a
// page when the row is out of it.
void Follow(int16_t at, int16_t row) {
  if (at != act_pattern) {
    SwitchEditPattern(at);
    live_row = -1;
    followed_row = -1;
    DrawPattern();
    DrawEffectsPattern();
    DrawInfo();
  }
  if (row == followed_row) return;
  followed_row = row;
  if (row < act_row || row >= act_row + 20) {
    act_row = row > 44 ? 44 : row;
    DrawPattern();
    DrawEffectsPattern();
  }
  act_y = static_cast<int16_t>(4 + row - act_row);
  GotoXY(static_cast<uint8_t>(act_x), static_cast<uint8_t>(act_y));
}

// Ends live playback; `draw` 0 while a dialog covers the screen (it redraws
// the whole screen when it closes).
void EndLive(bool draw) {
  if (live_mode == 0) return;
  if (playing != 0) StopPlaying();
  live_mode = 0;
  key_wait_service = nullptr;
  followed_row = -1;
  const int16_t old = live_row;
  live_row = -1;
  if (draw) {
    DrawGridRow(old);
    DrawPlayState();
  }
}

// While a dialog waits for a key.
void ServeWhileWaiting() {
  if (live_mode == 0) return;
  if (playing != 1) {
    EndLive(false);
    return;
  }
  if (xms_swap == 1) FillPlayBuffers(-1);
}

void PlayLive(uint8_t loop) {
  if (live_mode != 0) {
    EndLive(true);
  } else if (playing != 0) {
    StopPlaying();
  }
  // The bank gets the edits, so that the start plays them.
  StorePattern(act_pattern);
  StartPlayingAt(act_pattern, static_cast<uint8_t>(CursorRow()), &live_buffers[0], &live_buffers[1], loop);
  live_mode = loop != 0 ? 2 : 1;
  key_wait_service = ServeWhileWaiting;
  followed_row = -1;
  DrawPlayState();
  ServeLivePlayback();
}

uint16_t CursorTrackBit() { return static_cast<uint16_t>(1u << CursorTrack()); }

}  // namespace

void PlayLiveSong() { PlayLive(0); }
void PlayLiveLoop() { PlayLive(1); }

void StopLivePlayback() { EndLive(true); }

void ServeLivePlayback() {
  if (live_mode == 0) return;
  if (playing != 1) {
    EndLive(true);
    return;
  }
  if (xms_swap == 1) FillPlayBuffers(-1);
  // The position as one: no interruptible point between the two reads.
  const int16_t at = pattern_to_play;
  const int16_t row = row_to_play;
  if (live_follow != 0) Follow(at, row);
  ShowPlayingRow(at == act_pattern ? row : -1);
}

void LiveAfterCommand(int16_t shown_before) {
  if (live_mode == 0) return;
  if (quit != 0) {
    EndLive(false);
    return;
  }
  if (playing != 1) return;
  // A lower speed: the row being played ends on its next tick.
  if (speeder >= speed) speeder = static_cast<uint8_t>(speed - 1);
  int16_t at = -1;
  if (live_follow != 0 && act_pattern != shown_before) {
    at = act_pattern;
  } else if (pattern_to_play > num_patterns) {
    at = num_patterns;
  }
  FillPlayBuffers(at);
}

unsigned LiveWait() { return MicrosecondsToNextRow(); }

void ToggleFollow() {
  live_follow = live_follow != 0 ? 0 : 1;
  followed_row = -1;
  DrawMessage(live_follow != 0 ? "Following the song" : "Not following the song");
  DrawPlayState();
}

void ToggleMute() {
  muted_tracks = static_cast<uint16_t>(muted_tracks ^ CursorTrackBit());
  DrawTrackHeaders();
}

void ToggleSolo() {
  soloed_tracks = static_cast<uint16_t>(soloed_tracks ^ CursorTrackBit());
  DrawTrackHeaders();
}

void ResetLivePlayback() {
  live_mode = 0;
  live_follow = 1;
  live_row = -1;
  followed_row = -1;
  muted_tracks = 0;
  soloed_tracks = 0;
  key_wait_service = nullptr;
}
