// The song's pattern list: insert an empty pattern after the current one,
// delete the current pattern, delete the whole song after a confirmation.
//
// Each operation keeps its progress in `pending`, so that a run cut short by
// Ctrl-Break or a signal can finish it (FinishPatternOperation) before the
// song is written out: every step is safe to repeat, and the interrupted code
// never resumes.
#include "tracker/patterns.h"

#include "console/textutil.h"
#include "model/bank.h"
#include "model/song.h"
#include "tracker/dialogs.h"
#include "tracker/screen.h"

namespace {

enum class Operation : int16_t { kNone, kInsert, kDelete, kDeleteLast, kDeleteSong };

Operation pending = Operation::kNone;
int16_t next_slot = 0;  // the slot the running shift moves next

void RunInsert() {
  for (; next_slot >= act_pattern + 1; next_slot--) CopySlot(next_slot, static_cast<int16_t>(next_slot + 1));
  ClearPattern();
  StorePattern(static_cast<int16_t>(act_pattern + 1));
  LoadPattern(act_pattern);
  num_patterns++;
  pending = Operation::kNone;
  edit_buffer_in_bank = 0;
}

void RunDelete() {
  for (; next_slot <= num_patterns - 1; next_slot++) CopySlot(static_cast<int16_t>(next_slot + 1), next_slot);
  ClearPattern();
  StorePattern(num_patterns);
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

}  // namespace

void FinishPatternOperation() {
  switch (pending) {
    case Operation::kInsert: RunInsert(); break;
    case Operation::kDelete: RunDelete(); break;
    case Operation::kDeleteLast: RunDeleteLast(); break;
    case Operation::kDeleteSong: RunDeleteSong(); break;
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
