// The editor's small modal boxes.
#pragma once

#include <cstdint>

// The OK/Cancel box over the darkened screen, with `question` on its first
// line and the choice starting on Cancel: Left chooses OK, Right Cancel,
// Enter closes the box with the choice, Esc with Cancel. Hides the cursor.
// Returns 1 for OK, 0 for Cancel. Leaves the screen covered; the caller
// redraws it.
// With a `note`, the box is two lines taller and shows it on a line of its
// own below the question.
int16_t ConfirmBox(const char* question, const char* note = nullptr);
