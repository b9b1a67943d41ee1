// The editor's alternatives for keys that terminals keep for themselves (see
// tracker/KEYS.md): a lone Esc is a Meta prefix (Esc, then a key, is Alt with
// that key where Alt with it is a command, and the key itself otherwise),
// Esc and a digit 1-9 or 0 and Alt+digit are F1 to F10, and Alt letters
// stand for the Ctrl and Shift function keys, Alt+F9 and Alt+F10 (mute and
// solo), Ctrl+Insert/Delete,
// Ctrl+F10, F11 and F12, and Alt+Z and Alt+Y for Ctrl+Z and Ctrl+Y. An Esc
// waits at most a second (kTicksPerSecond of the editor's clock) for the key
// it modifies; after that the next key is itself again.
#pragma once

#include <cstdint>

// Turns the key just read (key_last, key_last_ext) into the key of the
// command table it stands for. Returns 0 when the key is used up here (an
// Esc prefix started or cancelled), 1 when the (translated) key is to be
// carried out.
int16_t TranslateKey();

// Tells the translation whether a key is waiting that stopped playback: an
// Esc then stops playback, and a digit after it is still the function key
// (Esc 5 plays again as F5); any other key after it is itself.
void KeyStoppedPlayback(int16_t waiting);

// Ends an Esc prefix that has waited a second. 1 while one is pending.
int16_t EscPrefixPending();

// Forgets a pending Esc prefix (start of a run).
void ResetKeyTranslation();
