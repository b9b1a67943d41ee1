// The editor's song file dialogs.
#pragma once

// F2: asks for a name and saves the song; "Save failed" when it could not.
void SaveSong();
// F3: asks for a name and loads the song; "File not found" or "Invalid
// file" when it could not, and then the song is as it was.
void LoadSong();
