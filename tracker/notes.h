// Note and field entry on the cell under the cursor, and the auditioned note.
#pragma once

#include <cstdint>

// One typed character for the field act_column of the cursor cell: a note
// from the piano keys (written with act_channel, sounded at once and the
// cursor moved down), an octave or channel digit, a velocity or delay value
// digit, the delay letter, '.' to clear and '/' for a note-off. Keys that do
// not apply to the field change nothing.
void EditNotes(int8_t k);

// Switches the auditioned note off now (its note-off goes out), if one
// sounds; note_on and note_on_time are 0 afterwards.
void AuditionOff();
