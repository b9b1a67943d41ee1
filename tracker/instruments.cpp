// Instrument and channel setup dialog.
#include "tracker/qvxtrack.h"

void ChooseInstruments() {}
void DrawInstrumentList(int16_t first, int16_t sel) { (void)first; (void)sel; }
void DrawVelocityList() {}
