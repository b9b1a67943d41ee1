// Undo and redo of the editor's song changes.
//
// Every command that can change the song is run between UndoBegin and
// UndoEnd with what it may change; when the song did change, the history
// gets one step holding what the command changed (a cell, a pattern image,
// the song header, one pattern of the list or the whole song), never a copy
// of the song per step, together with the cursor, view and current pattern
// before and after the command. Undo and Redo exchange that content with the
// song, so one step serves both ways, and put back the position and redraw.
//
// The history keeps the last kUndoSteps steps within a static store of
// kUndoStoreBytes; the oldest steps go first when either is full. A new step
// discards the steps that were undone. It survives a pattern switch and a
// save; a load starts a fresh one (UndoClear).
#pragma once

#include <cstdint>

constexpr int16_t kUndoSteps = 1000;
constexpr uint32_t kUndoStoreBytes = 64u << 20;

// What a command may change.
enum class Change : uint8_t {
  kNothing,
  kCell,           // the cell under the cursor
  kPattern,        // the current pattern (cells and effects lanes)
  kHeader,         // speed, instruments and default velocities
  kInsertPattern,  // a pattern inserted after the current one
  kDeletePattern,  // the current pattern deleted
  kSong,           // every pattern and the pattern count
};

// Before a command: keeps what it may change and where the cursor is.
void UndoBegin(Change change);
// After it: records a step when the song changed.
void UndoEnd();

// Takes back the last step / carries out again the last step taken back.
// Do nothing when there is none.
void Undo();
void Redo();

// Forgets the whole history (a song was loaded).
void UndoClear();

// Steps that Undo / Redo can take now.
int16_t UndoSteps();
int16_t RedoSteps();

// Bytes of the store in use, kUndoStoreBytes unless lowered (tests lower it
// to reach the limit with a few steps); takes effect after UndoClear.
extern uint32_t undo_store_limit;
