// Block selection and the clipboard (selection, sel_made, selection_pattern).
#pragma once

#include <cstdint>

// A selection key (type 0 up, 1 right, 2 down, 3 left): starts a block at
// the cursor cell, or, with the cursor on the block's moving corner, moves
// that corner and the cursor one cell, or else drops the block. Redraws the
// grid.
void MakeSelection(int16_t type);
// Empties the cells of the marked block (the effects lanes stay).
void ClearSelection();
// Copies the cells of `selection` (block, track or pattern) into the
// clipboard; sel_made records what it holds. Nothing without a selection.
void CopySelection();
// Pastes the clipboard: a block at the cursor cell (cut at the pattern's
// edges), a track into the cursor track, a pattern over the whole pattern.
void PasteSelection();
