// Song files: a 55-byte header and the song's patterns as 5376-byte images.
#pragma once

#include <cstdint>

extern const char song_signature[16];  // "QVXTRACKER SONG"
constexpr long kSongHeaderSize = 55;

// Reads a whole song file into the song state and bank slots 0 to
// num_patterns, after checking all of it: 0 it cannot be opened, 1 loaded,
// 2 not a playable song file (wrong signature, pattern count outside 0-99,
// too short for its patterns, speed outside 1-255); on 0 and 2 nothing of
// the song has changed.
int8_t ReadSong(const char* fname);

// Program changes of channels 1 to 8 from the instrument table.
void SendInstruments();

// The player's loader: ReadSong, then the program changes and a 500 ms pause.
int8_t LoadSong(const char* fname);
