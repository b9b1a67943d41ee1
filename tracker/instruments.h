// The instrument and channel setup dialog (F9).
#pragma once

#include <cstdint>

// The dialog: per channel 1 to 8 the MT-32 preset (sent at once as a Program
// Change) and for all nine channels the default velocity. Ends on Esc with
// the screen redrawn.
void ChooseInstruments();
// The preset list from entry `first`, entry `sel` highlighted (255: none).
void DrawInstrumentList(int16_t first, int16_t sel);
// The default velocities of channels 0 to 8.
void DrawVelocityList();
