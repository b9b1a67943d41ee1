// The editor's small modal boxes: the OK/Cancel confirmation of quitting and
// of deleting the song.
#include "tracker/dialogs.h"

#include "console/keyb.h"
#include "console/keys.h"
#include "console/textutil.h"

int16_t ConfirmBox(const char* question) {
  bool ok = false;
  HideCursor();
  DarkenScreen();
  DrawWindow(25, 10, 55, 14, 2);
  Printf(27, 11, question);
  for (;;) {
    SetTextBackground(ok ? 1 : 2);
    Printf(31, 13, " OK ");
    SetTextBackground(ok ? 2 : 1);
    Printf(41, 13, " Cancel ");
    GetChar();
    if (KeyExtIs(kExtRight)) {
      ok = false;
    } else if (KeyExtIs(kExtLeft)) {
      ok = true;
    } else if (KeyIs(kKeyEnter)) {
      break;
    } else if (KeyIs(kKeyEsc)) {
      ok = false;
      break;
    }
  }
  return ok ? 1 : 0;
}
