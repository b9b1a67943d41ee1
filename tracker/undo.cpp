// Undo and redo of the editor's song changes (see undo.h).
//
// A step is a descriptor in a ring of kUndoSteps entries and, for its
// content, a run of bytes in a static byte ring: a cell (5 bytes), a pattern
// image, the song header, a pattern of the list, or every pattern of the song.
// The content is exchanged with the song on undo and again on redo, so a step
// always holds the other side of its change. Steps [0, done) of the ring can
// be undone, [done, count) redone.
#include "tracker/undo.h"

#include <cstring>

#include "midi/messages.h"
#include "model/bank.h"
#include "model/song.h"
#include "player/player.h"
#include "tracker/patterns.h"
#include "tracker/screen.h"

uint32_t undo_store_limit = kUndoStoreBytes;

namespace {

constexpr int kPatternBytes = sizeof(PATTERN);

struct Position {
  int16_t pattern, row, track, x, y;
};

struct Header {
  int16_t speed;
  uint8_t instruments[9];
  uint8_t velocities[9];
};

struct Step {
  Change change;
  int16_t pattern;   // kCell, kPattern: the pattern changed; list: the pattern's index
  uint8_t track;     // kCell
  uint8_t row;       // kCell
  int16_t present;   // list: the pattern is in the song now
  int16_t patterns;  // kSong: the pattern count of the other side
  Position before;
  Position after;
  uint32_t offset;   // content in the store
  uint32_t size;
};

uint8_t store[kUndoStoreBytes];
Step steps[kUndoSteps];
int16_t first = 0;  // the oldest step
int16_t count = 0;
int16_t done = 0;
uint32_t limit = kUndoStoreBytes;

// What UndoBegin kept of the song before the command.
Change begun = Change::kNothing;
Position begun_at;
uint8_t begun_track = 0;
uint8_t begun_row = 0;
int16_t begun_patterns = 0;
RECORD begun_cell;
Header begun_header;
PATTERN begun_images[kSlots];  // kPattern, kDeletePattern: [0]; kSong: all
PATTERN compare_buffer;

Step& StepAt(int16_t i) { return steps[(first + i) % kUndoSteps]; }

Position Here() { return {act_pattern, act_row, act_track, act_x, act_y}; }

Header SongHeader() {
  Header h;
  h.speed = speed;
  std::memcpy(h.instruments, instruments, sizeof h.instruments);
  std::memcpy(h.velocities, velocities, sizeof h.velocities);
  return h;
}

bool SameHeader(const Header& a, const Header& b) {
  return a.speed == b.speed && std::memcmp(a.instruments, b.instruments, sizeof a.instruments) == 0 &&
         std::memcmp(a.velocities, b.velocities, sizeof a.velocities) == 0;
}

bool SameCell(const RECORD& a, const RECORD& b) {
  return a.note == b.note && a.channel == b.channel && a.velocity == b.velocity && a.effect == b.effect &&
         a.effect_value == b.effect_value;
}

bool Overlaps(uint32_t offset, uint32_t size, const Step& s) {
  return offset < s.offset + s.size && s.offset < offset + size;
}

void DropOldest() {
  first = static_cast<int16_t>((first + 1) % kUndoSteps);
  count--;
  done--;
}

// Room for `size` bytes after the newest step, or from the start of the
// store when they do not fit before its end; the oldest steps make way.
uint32_t Reserve(uint32_t size) {
  count = done;  // a new step discards the steps taken back
  if (count == kUndoSteps) DropOldest();
  for (;;) {
    uint32_t offset = 0;
    if (count > 0) {
      const Step& newest = StepAt(static_cast<int16_t>(count - 1));
      offset = newest.offset + newest.size;
      if (offset + size > limit) offset = 0;
    }
    bool free = true;
    for (int16_t i = 0; i < count && free; i++) free = !Overlaps(offset, size, StepAt(i));
    if (free) return offset;
    DropOldest();
  }
}

void Commit(Step s, const void* content, uint32_t size) {
  if (size > limit) {
    // A change the store cannot hold: the steps before it no longer fit the
    // song, so the history starts again after it.
    first = 0;
    count = 0;
    done = 0;
    return;
  }
  s.offset = Reserve(size);
  s.size = size;
  std::memcpy(store + s.offset, content, size);
  s.after = Here();
  StepAt(count) = s;
  count++;
  done++;
}

// Exchanges `size` bytes of the song at `live` with the step's content.
void Exchange(void* live, const Step& s) {
  uint8_t* a = static_cast<uint8_t*>(live);
  uint8_t* b = store + s.offset;
  for (uint32_t i = 0; i < s.size; i++) {
    const uint8_t t = a[i];
    a[i] = b[i];
    b[i] = t;
  }
}

// Makes pattern `n` the one in the edit buffer.
void ShowPattern(int16_t n) {
  if (n != act_pattern) SwitchEditPattern(n);
}

void SendChangedPrograms(const Header& was) {
  for (uint8_t c = 1; c < 9; c++) {
    if (instruments[c] != was.instruments[c] && instruments[c] < 128) {
      SendAsideProgramChange(MidiChannel(c), instruments[c]);
    }
  }
}

// Exchanges the step's content with the song; `to` is where the cursor goes.
void Apply(Step& s, const Position& to) {
  const Position from = Here();
  switch (s.change) {
    case Change::kCell:
      ShowPattern(s.pattern);
      Exchange(&pattern.track[s.track].row[s.row], s);
      break;
    case Change::kPattern:
      ShowPattern(s.pattern);
      Exchange(&pattern, s);
      break;
    case Change::kHeader: {
      const Header was = SongHeader();
      Header h = was;
      Exchange(&h, s);
      speed = h.speed;
      std::memcpy(instruments, h.instruments, sizeof instruments);
      std::memcpy(velocities, h.velocities, sizeof velocities);
      SendChangedPrograms(was);
      break;
    }
    case Change::kInsertPattern:
    case Change::kDeletePattern:
    case Change::kSong: {
      StorePattern(act_pattern);
      edit_buffer_in_bank = 1;
      auto* images = reinterpret_cast<PATTERN*>(store + s.offset);
      if (s.change == Change::kSong) {
        s.patterns = SwapSongPatterns(images, static_cast<int16_t>(s.size / kPatternBytes - 1), s.patterns);
      } else if (s.present) {
        TakePatternAt(s.pattern, images);
        s.present = 0;
      } else {
        PutPatternAt(s.pattern, images);
        s.present = 1;
      }
      act_pattern = to.pattern > num_patterns ? num_patterns : to.pattern;
      LoadPattern(act_pattern);
      edit_buffer_in_bank = 0;
      break;
    }
    case Change::kNothing:
      break;
  }
  ShowPattern(to.pattern > num_patterns ? num_patterns : to.pattern);
  act_row = to.row;
  act_track = to.track;
  act_x = to.x;
  act_y = to.y;

  // Redraw what changed: one cell when the view stayed, else the grid.
  const bool view_moved = from.pattern != act_pattern || from.row != act_row || from.track != act_track ||
                          s.change == Change::kInsertPattern || s.change == Change::kDeletePattern ||
                          s.change == Change::kSong;
  if (s.change == Change::kCell && !view_moved) {
    const int x = 2 + 12 * (s.track - act_track);
    const int y = 4 + s.row - act_row;
    if (x >= 2 && x <= 62 && y >= 4 && y <= 23) {
      DrawRecord(static_cast<int16_t>(x), static_cast<int16_t>(y), s.track, s.row);
    }
  } else if (s.change != Change::kHeader || view_moved) {
    DrawPattern();
    DrawEffectsPattern();
  }
  if (view_moved || s.change == Change::kHeader) DrawInfo();
}

}  // namespace

void UndoBegin(Change change) {
  begun = change;
  begun_at = Here();
  begun_patterns = num_patterns;
  switch (change) {
    case Change::kCell: {
      const int t = CursorTrack();
      const int r = CursorRow();
      if (t < 0 || t >= kTracks || r < 0 || r >= kRows) {
        begun = Change::kNothing;
        return;
      }
      begun_track = static_cast<uint8_t>(t);
      begun_row = static_cast<uint8_t>(r);
      begun_cell = pattern.track[t].row[r];
      break;
    }
    case Change::kPattern:
    case Change::kDeletePattern:
      begun_images[0] = pattern;
      break;
    case Change::kHeader:
      begun_header = SongHeader();
      break;
    case Change::kSong:
      StorePattern(act_pattern);
      for (int16_t i = 0; i <= num_patterns; i++) LoadSlot(i, &begun_images[i]);
      break;
    case Change::kInsertPattern:
    case Change::kNothing:
      break;
  }
}

void UndoEnd() {
  const Change change = begun;
  begun = Change::kNothing;
  Step s = {};
  s.change = change;
  s.pattern = begun_at.pattern;
  s.before = begun_at;
  switch (change) {
    case Change::kCell:
      if (SameCell(pattern.track[begun_track].row[begun_row], begun_cell)) return;
      s.track = begun_track;
      s.row = begun_row;
      Commit(s, &begun_cell, sizeof begun_cell);
      break;
    case Change::kPattern:
      if (std::memcmp(&pattern, &begun_images[0], sizeof pattern) == 0) return;
      Commit(s, &begun_images[0], kPatternBytes);
      break;
    case Change::kHeader: {
      if (SameHeader(SongHeader(), begun_header)) return;
      Commit(s, &begun_header, sizeof begun_header);
      break;
    }
    case Change::kInsertPattern:
      if (num_patterns != begun_patterns + 1) return;
      // The content is filled when the step is undone.
      s.pattern = static_cast<int16_t>(begun_at.pattern + 1);
      s.present = 1;
      std::memset(&compare_buffer, 0, sizeof compare_buffer);
      Commit(s, &compare_buffer, kPatternBytes);
      break;
    case Change::kDeletePattern:
      if (num_patterns != begun_patterns - 1) return;
      s.present = 0;
      Commit(s, &begun_images[0], kPatternBytes);
      break;
    case Change::kSong: {
      bool changed = num_patterns != begun_patterns;
      for (int16_t i = 0; i <= begun_patterns && !changed; i++) {
        if (i == act_pattern) {
          changed = std::memcmp(&pattern, &begun_images[i], sizeof pattern) != 0;
        } else {
          LoadSlot(i, &compare_buffer);
          changed = std::memcmp(&compare_buffer, &begun_images[i], sizeof compare_buffer) != 0;
        }
      }
      if (!changed) return;
      s.patterns = begun_patterns;
      Commit(s, begun_images, static_cast<uint32_t>(begun_patterns + 1) * kPatternBytes);
      break;
    }
    case Change::kNothing:
      break;
  }
}

void Undo() {
  if (done == 0) return;
  Step& s = StepAt(static_cast<int16_t>(done - 1));
  Apply(s, s.before);
  done--;
}

void Redo() {
  if (done == count) return;
  Step& s = StepAt(done);
  Apply(s, s.after);
  done++;
}

void UndoClear() {
  first = 0;
  count = 0;
  done = 0;
  begun = Change::kNothing;
  limit = undo_store_limit < kUndoStoreBytes ? undo_store_limit : kUndoStoreBytes;
}

int16_t UndoSteps() { return done; }
int16_t RedoSteps() { return static_cast<int16_t>(count - done); }
