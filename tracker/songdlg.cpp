// Song file dialogs of the editor and the unsaved-work hooks.
#include <cstdint>

#include "tracker/qvxtrack.h"

char rescue_name[16] = "";

void SaveSong() {}
void LoadSong() {}
void MarkSongSaved() {}
int16_t SongChanged() { return 0; }
void RescueSong() {}
