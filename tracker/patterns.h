// The song's pattern list: insert, delete, delete the whole song.
#pragma once

// Inserts an empty pattern after the current one (at most 100 patterns).
void InsertPattern();
// Deletes the current pattern (not the song's only one).
void DeletePattern();
// Asks for confirmation, then empties the song.
void DeleteSong();
// Completes a pattern insert, delete or song deletion that was cut short,
// so that the bank and the counters agree again. Does nothing otherwise.
void FinishPatternOperation();
