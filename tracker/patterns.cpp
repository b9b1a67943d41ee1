// The song's pattern list: insert an empty pattern after the current one,
// delete the current pattern, delete the whole song after a confirmation;
// and the list operations that undo uses: put a pattern image into the list,
// take one out, exchange the song's patterns with a set of images.
//
// Each operation keeps its progress in `pending`, so that a run cut short by
// Ctrl-Break or a signal can finish it (FinishPatternOperation) before the
// song is written out: every step is safe to repeat, and the interrupted code
// never resumes.
#include "tracker/patterns.h"

#include <cstring>

#include "console/textutil.h"
#include "model/bank.h"
#include "model/song.h"
#include "tracker/dialogs.h"
#include "tracker/screen.h"

namespace {

enum class Operation : int16_t { kNone, kInsert, kDelete, kDeleteLast, kDeleteSong, kPut, kTake, kSwap };

Operation pending = Operation::kNone;
int16_t next_slot = 0;  // the slot the running shift moves next
// The list operations of undo: the slot put or taken, the images and the
// pattern count to exchange.
int16_t list_at = 0;
const PATTERN* put_image = nullptr;
PATTERN* swap_images = nullptr;
int16_t swap_last = 0;
int16_t swap_patterns = 0;
PATTERN swap_buffer;

// Moves the slots from `next_slot` down to `from` one place up, leaving
// `from` free for a pattern.
void ShiftUpFrom(int16_t from) {
  for (; next_slot >= from; next_slot--) CopySlot(next_slot, static_cast<int16_t>(next_slot + 1));
}

// Moves the slots after `next_slot` one place down over it and empties the
// last one (the pattern count is the caller's to lower, after this).
void ShiftDownClearingLast() {
  for (; next_slot <= num_patterns - 1; next_slot++) CopySlot(static_cast<int16_t>(next_slot + 1), next_slot);
  ClearPattern();
  StorePattern(num_patterns);
}

void RunInsert() {
  ShiftUpFrom(static_cast<int16_t>(act_pattern + 1));
  ClearPattern();
  StorePattern(static_cast<int16_t>(act_pattern + 1));
  LoadPattern(act_pattern);
  num_patterns++;
  pending = Operation::kNone;
  edit_buffer_in_bank = 0;
}

void RunDelete() {
  ShiftDownClearingLast();
  LoadPattern(act_pattern);
  num_patterns--;
  pending = Operation::kNone;
}

void RunDeleteLast() {
  ClearPattern();
  StorePattern(act_pattern);
  LoadPattern(static_cast<int16_t>(act_pattern - 1));
  act_pattern--;
  num_patterns--;
  pending = Operation::kNone;
}

void RunDeleteSong() {
  ClearXMS();
  act_pattern = 0;
  num_patterns = 0;
  act_row = 0;
  act_track = 0;
  pending = Operation::kNone;
}

void RunPut() {
  ShiftUpFrom(list_at);
  StoreSlot(list_at, put_image);
  num_patterns++;
  pending = Operation::kNone;
}

void RunTake() {
  ShiftDownClearingLast();
  num_patterns--;
  pending = Operation::kNone;
}

// Repeating the exchange of a slot that was cut short still leaves the
// images' side in the song.
void RunSwap() {
  for (; next_slot <= swap_last; next_slot++) {
    LoadSlot(next_slot, &swap_buffer);
    StoreSlot(next_slot, &swap_images[next_slot]);
    std::memcpy(&swap_images[next_slot], &swap_buffer, sizeof swap_buffer);
  }
  const int16_t patterns = num_patterns;
  num_patterns = swap_patterns;
  swap_patterns = patterns;
  pending = Operation::kNone;
}

}  // namespace

void PutPatternAt(int16_t at, const PATTERN* image) {
  list_at = at;
  put_image = image;
  next_slot = num_patterns;
  pending = Operation::kPut;
  RunPut();
}

void TakePatternAt(int16_t at, PATTERN* image) {
  LoadSlot(at, image);
  list_at = at;
  next_slot = at;
  pending = Operation::kTake;
  RunTake();
}

int16_t SwapSongPatterns(PATTERN* images, int16_t last, int16_t patterns) {
  swap_images = images;
  swap_last = last;
  swap_patterns = patterns;
  next_slot = 0;
  pending = Operation::kSwap;
  RunSwap();
  return swap_patterns;
}

void FinishPatternOperation() {
  switch (pending) {
    case Operation::kInsert: RunInsert(); break;
    case Operation::kDelete: RunDelete(); break;
    case Operation::kDeleteLast: RunDeleteLast(); break;
    case Operation::kDeleteSong: RunDeleteSong(); break;
    case Operation::kPut: RunPut(); break;
    case Operation::kTake: RunTake(); break;
    case Operation::kSwap: RunSwap(); break;
    case Operation::kNone: break;
  }
}

void InsertPattern() {
  if (num_patterns >= 99) return;
  StorePattern(act_pattern);
  edit_buffer_in_bank = 1;
  next_slot = num_patterns;
  pending = Operation::kInsert;
  RunInsert();
  DrawInfo();
}

void DeletePattern() {
  if (num_patterns == 0) return;
  if (act_pattern < num_patterns) {
    next_slot = act_pattern;
    pending = Operation::kDelete;
    RunDelete();
  } else {
    pending = Operation::kDeleteLast;
    RunDeleteLast();
  }
  DrawPattern();
  DrawEffectsPattern();
  DrawInfo();
}

void DeleteSong() {
  const int16_t x = act_x;
  const int16_t y = act_y;
  if (ConfirmBox("Really delete current song ?")) {
    pending = Operation::kDeleteSong;
    RunDeleteSong();
  }
  act_x = x;
  act_y = y;
  DrawScreen();
  ShowCursor();
}
