// Row and track editing: delete and insert rows, clear tracks.
#include "tracker/qvxtrack.h"

void DeleteRecord(uint8_t track) { (void)track; }
void InsertRecord(uint8_t track) { (void)track; }
void ClearTrack(uint8_t track) { (void)track; }
