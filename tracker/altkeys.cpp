// The editor's Esc prefix and Alt alternatives: the translation of the key
// just read into the key of the command table it stands for (see altkeys.h).
#include "tracker/altkeys.h"

#include "console/keyb.h"
#include "platform/keycodes.h"
#include "tracker/ticks.h"

namespace {

// A lone Esc was read and waits for the key it modifies: any key (Meta), or
// after the Esc that stopped playback only a digit (Digits).
enum class Prefix : uint8_t { kNone, kMeta, kDigits };
Prefix prefix = Prefix::kNone;
uint32_t prefix_since = 0;  // editor_ticks when the Esc was read
// The key waiting after playback is the one that stopped it.
bool key_stopped_playback = false;

// The Alt form of an extended key, or 0 when it has none.
uint8_t AltOfExtended(uint8_t ext) {
  if (ext >= kExtF1 && ext <= kExtF10) return static_cast<uint8_t>(ext - kExtF1 + kExtAltF1);
  switch (ext) {
    case kExtF11: return kExtAltF11;
    case kExtF12: return kExtAltF12;
    case kExtHome: return kExtAltHome;
    case kExtUp: return kExtAltUp;
    case kExtPgUp: return kExtAltPgUp;
    case kExtLeft: return kExtAltLeft;
    case kExtRight: return kExtAltRight;
    case kExtEnd: return kExtAltEnd;
    case kExtDown: return kExtAltDown;
    case kExtPgDn: return kExtAltPgDn;
    case kExtIns: return kExtAltIns;
    case kExtDel: return kExtAltDel;
    default: return 0;
  }
}

// The Alt letter alternatives: the key of the table each one stands for.
struct Alternative {
  uint8_t alt;   // Alt+letter extended code
  uint8_t ext;   // extended code of the key it stands for
};
constexpr Alternative kAlternatives[] = {
    {ExtAltOf('x'), kExtAltF3},    // clear block
    {ExtAltOf('c'), kExtAltF4},    // copy block
    {ExtAltOf('v'), kExtAltF5},    // paste block
    {ExtAltOf('r'), kExtShiftF3},  // clear track
    {ExtAltOf('t'), kExtShiftF4},  // copy track
    {ExtAltOf('u'), kExtShiftF5},  // paste track
    {ExtAltOf('f'), kExtCtrlF3},   // clear all tracks
    {ExtAltOf('g'), kExtCtrlF4},   // copy pattern
    {ExtAltOf('h'), kExtCtrlF5},   // paste pattern
    {ExtAltOf('i'), kExtCtrlIns},  // insert pattern
    {ExtAltOf('d'), kExtCtrlDel},  // delete pattern
    {ExtAltOf('n'), kExtF12},      // next pattern
    {ExtAltOf('p'), kExtF11},      // previous pattern
    {ExtAltOf('k'), kExtCtrlF10},  // delete song
    {ExtAltOf('q'), kExtF10},      // quit
    {ExtAltOf('l'), kExtShiftF7},  // loop the pattern
    {ExtAltOf('m'), kExtAltF9},    // mute the track
    {ExtAltOf('s'), kExtAltF10},   // solo the track
};

void SetExtendedKey(uint8_t ext) {
  key_last = 0;
  key_last_ext = ext;
}

// A digit after a lone Esc: F1 to F10. 0 when the key is no digit.
int TranslateDigit() {
  if (KeyIsBetween('1', '9')) {
    SetExtendedKey(static_cast<uint8_t>(kExtF1 + key_last - '1'));  // F1-F9
  } else if (KeyIs('0')) {
    SetExtendedKey(kExtF10);
  } else {
    return 0;
  }
  return 1;
}

// The Alt forms of extended keys that the command table takes.
constexpr uint8_t kAltCommands[] = {kExtAltF3,   kExtAltF4,   kExtAltF5,  kExtAltF9,  kExtAltF10,  kExtAltUp,
                                    kExtAltRight, kExtAltDown, kExtAltLeft, kExtAltIns, kExtAltDel};

// 1 when Alt+`letter` stands for a command (Alt+Z, Alt+Y and the letter
// alternatives).
int LetterHasAltCommand(char letter) {
  if (letter == 'z' || letter == 'y') return 1;
  for (const Alternative& a : kAlternatives)
    if (a.alt == ExtAltOf(letter)) return 1;
  return 0;
}

// The key after a lone Esc: Alt with that key where Alt with it is a
// command; any other key is itself, so that no key is lost to an Esc.
void TranslateEscPrefix() {
  if (TranslateDigit()) return;
  if (KeyIsBetween('a', 'z')) {
    const char letter = static_cast<char>(key_last);
    if (LetterHasAltCommand(letter)) SetExtendedKey(ExtAltOf(letter));
  } else if (key_last == 0) {
    const uint8_t alt = AltOfExtended(key_last_ext);
    for (uint8_t command : kAltCommands)
      if (alt == command) SetExtendedKey(alt);
  }
}

// Alt+digit, Alt+Z and Alt+Y, and the Alt letter alternatives.
void TranslateAlt() {
  if (key_last_ext == ExtAltOf('z') || key_last_ext == ExtAltOf('y')) {
    key_last = key_last_ext == ExtAltOf('z') ? kKeyCtrlZ : kKeyCtrlY;
    key_last_ext = 0;
    return;
  }
  if (key_last_ext >= kExtAlt1 && key_last_ext <= kExtAlt0) {  // Alt+1 to Alt+0
    SetExtendedKey(static_cast<uint8_t>(key_last_ext - kExtAlt1 + kExtF1));
    return;
  }
  for (const Alternative& a : kAlternatives) {
    if (key_last_ext == a.alt) {
      SetExtendedKey(a.ext);
      return;
    }
  }
}

}  // namespace

int16_t TranslateKey() {
  const bool stopped_playback = key_stopped_playback;
  key_stopped_playback = false;
  if (EscPrefixPending()) {
    const Prefix p = prefix;
    prefix = Prefix::kNone;
    if (KeyIs(kKeyEsc)) return 0;  // Esc Esc: nothing
    if (p == Prefix::kMeta) {
      TranslateEscPrefix();
    } else {
      TranslateDigit();
    }
  } else if (KeyIs(kKeyEsc)) {
    prefix = stopped_playback ? Prefix::kDigits : Prefix::kMeta;
    prefix_since = editor_ticks;
    return 0;
  }
  if (key_last == 0) TranslateAlt();
  return 1;
}

void KeyStoppedPlayback(int16_t waiting) { key_stopped_playback = waiting != 0; }

int16_t EscPrefixPending() {
  if (prefix != Prefix::kNone && editor_ticks - prefix_since >= kTicksPerSecond) prefix = Prefix::kNone;
  return prefix != Prefix::kNone ? 1 : 0;
}

void ResetKeyTranslation() {
  prefix = Prefix::kNone;
  key_stopped_playback = false;
}
