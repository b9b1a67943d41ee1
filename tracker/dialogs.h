// The editor's small modal boxes.
#pragma once

#include <cstdint>

// The OK/Cancel box over the darkened screen, with `question` on its first
// line and the choice starting on Cancel: Left chooses OK, Right Cancel,
// Enter closes the box with the choice, Esc with Cancel. Hides the cursor.
// Returns 1 for OK, 0 for Cancel. Leaves the screen covered; the caller
// redraws it.
int16_t ConfirmBox(const char* question);
