// The song's pattern list: insert, delete, delete the whole song.
#pragma once

#include <cstdint>

#include "model/song.h"

// Inserts an empty pattern after the current one (at most 100 patterns).
void InsertPattern();
// Deletes the current pattern (not the song's only one).
void DeletePattern();
// Asks for confirmation, then empties the song.
void DeleteSong();
// Completes a pattern insert, delete or song deletion that was cut short,
// so that the bank and the counters agree again. Does nothing otherwise.
void FinishPatternOperation();

// The list operations of undo. Each works on the bank alone: the caller
// stores the edit buffer into its slot first (with edit_buffer_in_bank set)
// and loads the current pattern afterwards; the edit buffer's content is
// lost. The images stay in use until the operation returns.
// Puts `image` into the song as pattern `at` (0 to num_patterns + 1); the
// patterns from `at` on move up one.
void PutPatternAt(int16_t at, const PATTERN* image);
// Takes pattern `at` out of the song into `image`; the patterns after it
// move down one and the last slot is emptied.
void TakePatternAt(int16_t at, PATTERN* image);
// Exchanges slots 0 to `last` with images[0] to images[last] and the pattern
// count with `patterns`; returns the count the song had.
int16_t SwapSongPatterns(PATTERN* images, int16_t last, int16_t patterns);
