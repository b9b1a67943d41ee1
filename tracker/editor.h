// The editor's command loop.
#pragma once

// One pass of the command loop: updates the cursor's field, counts down the
// auditioned note and, when a key is waiting, reads it and carries out its
// command from the command table; then puts the cursor at act_x, act_y.
void EditPattern();
// Sets act_column from act_x (the field under the cursor).
void GetActualColumn();
// The quit confirmation: sets quit to 1 on OK; redraws the screen.
void DecideOnExit();
// Forgets a pending Esc prefix and the bank state of the edit buffer (start
// of a run).
void ResetCommandLoop();
