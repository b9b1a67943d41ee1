// The editor's small modal boxes: the OK/Cancel confirmation of quitting and
// of deleting the song.
#include "tracker/dialogs.h"

#include "console/keyb.h"
#include "platform/keycodes.h"
#include "console/textutil.h"

int16_t ConfirmBox(const char* question, const char* note) {
  bool ok = false;
  // The button row also sets the window's bottom: 15 and 16 with a note, 13 and 14 without.
  const int16_t buttons = note != nullptr ? 15 : 13;
  HideCursor();
  DarkenScreen();
  DrawWindow(25, 10, 55, static_cast<int16_t>(buttons + 1), 2);
  Printf(27, 11, question);
  if (note != nullptr) Printf(27, 13, note);
  for (;;) {
    // Both buttons are redrawn before each key, so the differing background follows the choice.
    SetTextBackground(ok ? 1 : 2);
    Printf(31, buttons, " OK ");
    SetTextBackground(ok ? 2 : 1);
    Printf(41, buttons, " Cancel ");
    GetChar();
    if (KeyExtIs(kExtRight)) {
      ok = false;
    } else if (KeyExtIs(kExtLeft)) {
      ok = true;
    } else if (KeyIs(kKeyEnter)) {
      break;
    } else if (KeyIs(kKeyEsc)) {
      // Left may have chosen OK before, so Esc has to take that back.
      ok = false;
      break;
    }
  }
  return ok ? 1 : 0;
}
