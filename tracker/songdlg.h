// The editor's song file dialogs and the name of the song being edited.
#pragma once

#include <cstdint>
#include <cstdio>

// The file the song belongs to: the one it was opened from on the command
// line, loaded from or last saved to, as the host names it (with its folder
// when it has one); empty while the song has none. F2 offers it.
extern char song_name[FILENAME_MAX];

// F2: asks for a name, offering song_name, and saves the song; "Save failed"
// with the reason when it could not.
void SaveSong();
// F3: when the song has unsaved changes, first asks whether to give them up;
// then asks for a name, listing the song files of the current folder, and
// loads the song; "File not found", "Cannot read" or "Invalid file" when it
// could not, and then the song is as it was.
void LoadSong();

// The song named on the editor's command line, opened before the screen is
// drawn: ".QVX" is added to a name without an extension and the file is
// found without regard to case, as in the dialogs. A file is read and its
// program changes sent; a name with no file behind it, in a folder that
// exists, starts an empty song under that name. Either way song_name is set;
// 1 for a song read, 2 for a new one. 0 when the name cannot be used or the file cannot be read
// as a song: then `why` holds the one line that says so (without a newline),
// the song is untouched and nothing was written.
int16_t OpenSong(const char* name, char* why, int size);

// `text` and the song file `name` in the frame until the next key ("Saved
// NAME"), the end of a name too long for the room.
void ShowNameMessage(const char* text, const char* name);
