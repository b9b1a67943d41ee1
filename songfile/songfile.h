// Song files: a 55-byte header and the song's patterns as 5376-byte images.
#pragma once

#include <cstdint>

extern const char song_signature[16];  // "QVXTRACKER SONG"

// The header: byte offsets of its fields; integers are 16-bit little-endian.
constexpr long kSongHeaderSize = 55;
constexpr int kSongSignatureLength = 15;  // at 0, without a terminating zero
constexpr int kHeaderLastPattern = 15;    // index of the last pattern, 0-99
constexpr int kHeaderSpeed = 17;          // ticks per row
constexpr int kHeaderInstruments = 19;    // 9 bytes: instruments[0..8]
constexpr int kHeaderVelocities = 28;     // 9 bytes: velocities[0..8]
constexpr int kHeaderVelocities2 = 37;    // the same 9 bytes again; loading reads these
constexpr int kHeaderRow = 46;            // the editor's top row when saved
constexpr int kHeaderTrack = 48;          // the editor's first track shown
constexpr int kHeaderEffectTrack = 50;    // the track of the effects lane shown
constexpr int kHeaderPattern = 52;        // the pattern being edited
constexpr int kHeaderLastPatternLow = 54;  // low byte of the last pattern's index
// The patterns follow the header, pattern 0 first, pattern_size bytes each.

// Fills the kSongHeaderSize bytes at `header`: the signature, last_pattern,
// speed, instruments and velocities from the song state, and the editor's
// view (row, track, effect_track, edited pattern) for information.
void PutSongHeader(uint8_t* header, int16_t last_pattern, int16_t row, int16_t track,
                   int16_t effect_track, int16_t edited);
// The 16-bit field at `offset` of a header.
int16_t GetHeaderWord(const uint8_t* header, int offset);

// Reads a whole song file into the song state and bank slots 0 to
// num_patterns, after reading all of it into memory and checking it: 0 it
// cannot be opened or read to its end (the reason in FileError(), dosfile.h:
// missing, no permission, a FIFO without a writer, a device), 1 loaded,
// 2 not a playable song file (wrong signature, pattern count outside 0-99,
// too short for its patterns, speed outside 1-255); on 0 and 2 nothing of
// the song has changed.
int8_t ReadSong(const char* fname);

// Program changes of channels 1 to 8 from the instrument table.
void SendInstruments();

// The player's loader: ReadSong, then the program changes and a 500 ms pause.
int8_t LoadSong(const char* fname);

// Saving. Both writers write the song file image: the header from the song
// state and the editor's cursor state, then patterns 0 to num_patterns from
// the bank, after storing the edit buffer into slot act_pattern; the edit
// buffer ends as it was. Every write is checked and the data is committed to
// the disk before the file counts as written.
//
// WriteSong never destroys an earlier file of that name: it writes a new
// temporary file in the same folder and renames it over `fname` only when all
// of it is on the disk. When `fname` is a symbolic link, the file it points
// to is the one replaced (the temporary file goes beside it); the new file
// keeps the old one's permissions. 1 saved; 0 failed (the reason in
// FileError() and FileErrorNumber(), dosfile.h), and then the old file is as it
// was and no temporary file is left.
int16_t WriteSong(const char* fname);
// WriteNewSong creates `fname`, which must not exist (nothing is ever
// overwritten). 1 written; 0 the file exists or could not be written (a
// partial file is removed).
int16_t WriteNewSong(const char* fname);
// 1 while a writer carries patterns through the edit buffer; the edit
// buffer's own contents are then in bank slot act_pattern.
extern int8_t song_writing;
// For a program that ends in the middle of a WriteSong (from its break
// handler): closes and removes the save's temporary file, if there is one.
// The file being saved over stays as it was.
void AbandonSongWrite();
