// The file name box of the song dialogs (namebox.cpp): a title, an entry
// field that scrolls a long name, and for a load the list of the song files
// of the current folder.
#pragma once

#include <cstdint>
#include <cstdio>

// The name last confirmed in the box, as a host file name; empty when it is
// longer than any name the host takes.
extern char chosen_name[FILENAME_MAX];

// Puts the host name `host` into the field, selected, the cursor at its end.
void OfferName(const char* host);
// Empties the field.
void ClearField();
// The box with `title`, the field and, with `list`, the song files of the
// current folder. 1 when the user confirmed a name (then in chosen_name), 0
// on Esc.
int16_t AskFileName(const char* title, int16_t list);
// A message box in the box's place, with a second line when `reason` is
// given; any key closes it.
void MessageBox(const char* text, const char* reason = nullptr);
