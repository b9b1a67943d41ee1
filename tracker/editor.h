// Editor internals shared by the command loop, the pattern list operations
// and the editor's main: the audition note-off, the confirmation box, and
// what an interrupted run needs to leave the song whole.
#pragma once

#include <cstdint>

// Switches the auditioned note off now, if one sounds.
void AuditionOff();

// The OK/Cancel box over the darkened screen: returns 1 for OK, 0 for Cancel
// or Esc. Leaves the screen covered; the caller redraws it.
int16_t ConfirmBox(const char* question);

// 1 while the bank slot of the current pattern holds the edits and the edit
// buffer may hold something else (during playback and pattern switching).
extern int16_t edit_buffer_in_bank;

// Completes a pattern insert, delete or song deletion that was cut short,
// so that the bank and the counters agree again. Does nothing otherwise.
void FinishPatternOperation();

// Forgets a pending Esc prefix (start of a run).
void ResetCommandLoop();
