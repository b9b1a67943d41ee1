// Decoder of terminal key sequences into console key codes (see keydecode.h,
// which lists the forms).
#include "platform/terminal/keydecode.h"

#include "platform/keycodes.h"
#include "platform/terminal/cp437.h"

namespace machine::keys {
namespace {

// Turns the raw bytes at the front of a buffer into console key codes, one key per call and with
// no state kept between calls. Decode chooses by the first bytes: high bytes go through UTF-8 to
// code page 437, ESC with [ or O goes through ParseSequence and ExtendedCode, ESC with another key
// through AltCode, and the rest through Ordinary. A result that consumed nothing asks the caller
// to keep the bytes and call again with more, or with `complete` set once none will follow.
constexpr uint8_t kEsc = kKeyEsc;

// A row of kCodes must stand at the position of its key in Key, because ExtendedCode uses the enum
// value as an unchecked index.
struct Codes {
  uint8_t plain, shift, ctrl, alt;
};

// Indexed by Key.
constexpr Codes kCodes[] = {
    {0, 0, 0, 0},  // none
    {kExtF1, kExtShiftF1, kExtCtrlF1, kExtAltF1},
    {kExtF1 + 1, kExtShiftF1 + 1, kExtCtrlF1 + 1, kExtAltF1 + 1},  // F2
    {kExtF1 + 2, kExtShiftF1 + 2, kExtCtrlF1 + 2, kExtAltF1 + 2},  // F3
    {kExtF1 + 3, kExtShiftF1 + 3, kExtCtrlF1 + 3, kExtAltF1 + 3},  // F4
    {kExtF1 + 4, kExtShiftF1 + 4, kExtCtrlF1 + 4, kExtAltF1 + 4},  // F5
    {kExtF1 + 5, kExtShiftF1 + 5, kExtCtrlF1 + 5, kExtAltF1 + 5},  // F6
    {kExtF1 + 6, kExtShiftF1 + 6, kExtCtrlF1 + 6, kExtAltF1 + 6},  // F7
    {kExtF1 + 7, kExtShiftF1 + 7, kExtCtrlF1 + 7, kExtAltF1 + 7},  // F8
    {kExtF1 + 8, kExtShiftF1 + 8, kExtCtrlF1 + 8, kExtAltF1 + 8},  // F9
    {kExtF1 + 9, kExtShiftF1 + 9, kExtCtrlF1 + 9, kExtAltF1 + 9},  // F10
    {kExtF11, kExtShiftF11, kExtCtrlF11, kExtAltF11},
    {kExtF12, kExtShiftF12, kExtCtrlF12, kExtAltF12},
    {kExtUp, kExtUp, kExtCtrlUp, kExtAltUp},
    {kExtDown, kExtDown, kExtCtrlDown, kExtAltDown},
    {kExtLeft, kExtLeft, kExtCtrlLeft, kExtAltLeft},
    {kExtRight, kExtRight, kExtCtrlRight, kExtAltRight},
    {kExtHome, kExtHome, kExtCtrlHome, kExtAltHome},
    {kExtEnd, kExtEnd, kExtCtrlEnd, kExtAltEnd},
    {kExtPgUp, kExtPgUp, kExtCtrlPgUp, kExtAltPgUp},
    {kExtPgDn, kExtPgDn, kExtCtrlPgDn, kExtAltPgDn},
    {kExtIns, kExtIns, kExtCtrlIns, kExtAltIns},
    {kExtDel, kExtDel, kExtCtrlDel, kExtAltDel},
    {kExtShiftTab, kExtShiftTab, kExtCtrlTab, kExtAltTab},  // Shift+Tab (Ctrl+Tab, Alt+Tab)
};

// Final byte of CSI/SS3 letter forms.
Key LetterKey(uint8_t c) {
  switch (c) {
    case 'A': return Key::kUp;
    case 'B': return Key::kDown;
    case 'C': return Key::kRight;
    case 'D': return Key::kLeft;
    case 'H': return Key::kHome;
    case 'F': return Key::kEnd;
    case 'P': return Key::kF1;
    case 'Q': return Key::kF2;
    case 'R': return Key::kF3;
    case 'S': return Key::kF4;
    case 'Z': return Key::kBackTab;
    default: return Key::kNone;
  }
}

// First parameter of the CSI n ~ forms. `mods` gets Shift for the VT220
// F13-F20 codes, which the Linux console and rxvt send for Shift+F3..F10.
Key TildeKey(unsigned n, unsigned* mods) {
  switch (n) {
    case 1: case 7: return Key::kHome;
    case 2: return Key::kIns;
    case 3: return Key::kDel;
    case 4: case 8: return Key::kEnd;
    case 5: return Key::kPgUp;
    case 6: return Key::kPgDn;
    case 11: return Key::kF1;
    case 12: return Key::kF2;
    case 13: return Key::kF3;
    case 14: return Key::kF4;
    case 15: return Key::kF5;
    case 17: return Key::kF6;
    case 18: return Key::kF7;
    case 19: return Key::kF8;
    case 20: return Key::kF9;
    case 21: return Key::kF10;
    case 23: return Key::kF11;
    case 24: return Key::kF12;
    default: break;
  }
  // The codes skip 27 and 30, so the position in this list, not the number, gives the key: 28 is
  // at index 2 and becomes F3 + 2, Shift+F5.
  static constexpr unsigned kShifted[] = {25, 26, 28, 29, 31, 32, 33, 34};
  for (unsigned i = 0; i < 8; ++i) {
    if (kShifted[i] == n) {
      *mods |= kShift;
      return static_cast<Key>(static_cast<unsigned>(Key::kF3) + i);
    }
  }
  return Key::kNone;
}

// A UTF-8 character at p: its length (0 when incomplete, -1 when invalid)
// and code point.
int Utf8(const uint8_t* p, size_t n, char32_t* u) {
  const uint8_t b = p[0];
  int len;
  char32_t v;
  // C0 and C1 could only begin overlong forms, and 80 to BF are continuation bytes; neither can
  // start a character.
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    v = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    v = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    v = b & 0x07;
  } else {
    return -1;
  }
  for (int i = 1; i < len; ++i) {
    // Tested byte by byte, so a wrong continuation byte that is already there makes the character
    // invalid at once instead of waiting for more input.
    if (static_cast<size_t>(i) >= n) return 0;
    if ((p[i] & 0xC0) != 0x80) return -1;
    // Six bits are added per byte: E2 99 A5 gives 2, then 0x99, then 0x2665, the heart.
    v = (v << 6) | (p[i] & 0x3F);
  }
  *u = v;
  return len;
}

Decoded Ordinary(uint8_t c, size_t consumed) {
  Decoded d{consumed, {c, 0}, 1, false};
  if (c == 0x00) {
    // NUL (Ctrl+@, Ctrl+Space) is the PC's extended key 03: a plain 0 would
    // make the next key read as a scan code.
    return {consumed, {0, kExtCtrlAt}, 2, false};
  }
  if (c == 0x03) {
    // No code is delivered with a break; the caller sees only the flag.
    d.count = 0;
    d.brk = true;
  } else if (c == 0x7F) {
    d.codes[0] = kKeyBackspace;
  } else if (c == 0x0A) {
    // Lines of piped text end in LF, which has to arrive as the Enter key.
    d.codes[0] = kKeyEnter;
  }
  return d;
}

Decoded Extended(uint8_t code, size_t consumed) {
  // The bytes are still consumed when the PC has no code for the key; otherwise the tail of the
  // sequence would be read as typed characters.
  if (code == 0) return {consumed, {0, 0}, 0, false};
  return {consumed, {0, code}, 2, false};
}

}  // namespace

uint8_t ExtendedCode(Key key, unsigned mods) {
  // Key::kNone selects the row of zeros, so it gives 0 with any modifiers.
  const Codes& c = kCodes[static_cast<unsigned>(key)];
  if (mods & kAlt) return c.alt;
  if (mods & kCtrl) return c.ctrl;
  if (mods & kShift) return c.shift;
  return c.plain;
}

uint8_t AltCode(uint8_t c) {
  static constexpr char kRow1[] = "qwertyuiop[]";  // kExtAltRow1..
  static constexpr char kRow2[] = "asdfghjkl;'`";  // kExtAltRow2..
  static constexpr char kRow3[] = "\\zxcvbnm,./";   // kExtAltRow3..
  if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c + 0x20);
  // Each string holds the keys in the order of their codes, so the index is the offset: 'e' is at
  // 2 and gives kExtAltRow1 + 2.
  for (unsigned i = 0; kRow1[i]; ++i)
    if (static_cast<uint8_t>(kRow1[i]) == c) return static_cast<uint8_t>(kExtAltRow1 + i);
  for (unsigned i = 0; kRow2[i]; ++i)
    if (static_cast<uint8_t>(kRow2[i]) == c) return static_cast<uint8_t>(kExtAltRow2 + i);
  for (unsigned i = 0; kRow3[i]; ++i)
    if (static_cast<uint8_t>(kRow3[i]) == c) return static_cast<uint8_t>(kExtAltRow3 + i);
  if (c >= '1' && c <= '9') return static_cast<uint8_t>(kExtAlt1 + (c - '1'));
  switch (c) {
    case '0': return kExtAlt0;
    case '-': return kExtAltMinus;
    case '=': return kExtAltEquals;
    case kKeyEnter: case 0x0A: return kExtAltEnter;
    case 0x7F: case kKeyBackspace: return kExtAltBackspace;
    case kKeyTab: return kExtAltTab;
    default: return 0;
  }
}

Sequence ParseSequence(const uint8_t* p, size_t n) {
  if (n < 2) return {Sequence::kIncomplete, 0, Key::kNone, 0};
  const bool csi = p[1] == '[';
  if (p[0] != kEsc || (!csi && p[1] != 'O')) return {Sequence::kUnknown, 1, Key::kNone, 0};
  // The Linux console's F1-F5: ESC [ [ A..E.
  if (csi && n >= 3 && p[2] == '[') {
    if (n < 4) return {Sequence::kIncomplete, 0, Key::kNone, 0};
    if (p[3] >= 'A' && p[3] <= 'E')
      return {Sequence::kKnown, 4, static_cast<Key>(static_cast<unsigned>(Key::kF1) + (p[3] - 'A')), 0};
    return {Sequence::kUnknown, 4, Key::kNone, 0};
  }
  // An omitted parameter stays 0, and `count` is the number of semicolons, one less than the
  // number of parameters.
  unsigned params[4] = {0, 0, 0, 0};
  unsigned count = 0;
  bool odd = false;  // private markers or intermediate bytes: not a key
  constexpr size_t kMaxLength = 32;
  for (size_t i = 2; i < n; ++i) {
    const uint8_t b = p[i];
    // A sequence with no final byte in its first 32 bytes is given up, so endless parameters
    // cannot keep the caller waiting.
    if (i >= kMaxLength) return {Sequence::kUnknown, i, Key::kNone, 0};
    if (b >= '0' && b <= '9') {
      if (count < 4) params[count] = params[count] * 10 + (b - '0');
      // The flag stays set, so a long number that wraps round later still cannot pass for a key.
      if (params[count < 4 ? count : 3] > 1000) odd = true;
    } else if (b == ';') {
      ++count;
    } else if (b >= 0x20 && b <= 0x3F) {
      odd = true;  // '<', '?', ':', intermediates
    } else if (b >= 0x40 && b <= 0x7E) {
      const size_t length = i + 1;
      // Judged only at the final byte, so that the length covers the whole sequence and Decode
      // drops all of it.
      if (odd || count > 1) return {Sequence::kUnknown, length, Key::kNone, 0};
      unsigned mods = 0;
      unsigned m = 0;
      if (b == '~') {
        if (!csi) return {Sequence::kUnknown, length, Key::kNone, 0};
        if (count == 1) m = params[1];
        const Key key = TildeKey(params[0], &mods);
        if (key == Key::kNone) return {Sequence::kUnknown, length, Key::kNone, 0};
        // CSI 5;6~ has m = 6, and 6 - 1 = 5 is Shift and Ctrl with PgUp. The bits are added to the
        // Shift that TildeKey may have set.
        if (m >= 2) mods |= (m - 1) & 7;
        return {Sequence::kKnown, length, key, mods};
      }
      const Key key = LetterKey(b);
      if (key == Key::kNone) return {Sequence::kUnknown, length, Key::kNone, 0};
      if (count == 1) {
        m = params[1];  // CSI 1;m letter
      } else if (!csi || params[0] != 1) {
        m = params[0];  // SS3 m letter (Konsole), CSI m letter (old xterm)
      }
      // Without the test, a missing parameter (m = 0) would wrap to 7, all three modifiers.
      if (m >= 2) mods = (m - 1) & 7;
      if (key == Key::kBackTab) mods |= kShift;
      return {Sequence::kKnown, length, key, mods};
    } else {
      // The length leaves this byte out, so it is decoded next: in ESC [ 1 ESC the first three
      // bytes are dropped and the second ESC starts afresh.
      return {Sequence::kUnknown, i, Key::kNone, 0};  // a control byte ends it
    }
  }
  return {Sequence::kIncomplete, 0, Key::kNone, 0};
}

Decoded Decode(const uint8_t* p, size_t n, bool complete) {
  if (n == 0) return {0, {0, 0}, 0, false};
  const uint8_t b = p[0];
  if (b >= 0x80) {
    char32_t u = 0;
    const int len = Utf8(p, n, &u);
    // A character split between two reads waits here for its remaining bytes.
    if (len == 0 && !complete) return {0, {0, 0}, 0, false};
    if (len <= 0) return Ordinary(b, 1);  // not UTF-8: the byte itself
    const uint8_t c = cp437::FromUnicode(u);
    // A character without a code in code page 437 is consumed whole and gives no key.
    if (c == 0) return {static_cast<size_t>(len), {0, 0}, 0, false};
    // The character itself, also where its code is a control byte's (the
    // heart is 03, not a break; the house 7F, not Backspace).
    return {static_cast<size_t>(len), {c, 0}, 1, false};
  }
  if (b != kEsc) return Ordinary(b, 1);
  if (n == 1) return complete ? Ordinary(kEsc, 1) : Decoded{0, {0, 0}, 0, false};
  const uint8_t c = p[1];
  if (c == '[' || c == 'O') {
    const Sequence s = ParseSequence(p, n);
    if (s.status == Sequence::kKnown) return Extended(ExtendedCode(s.key, s.mods), s.length);
    if (s.status == Sequence::kUnknown) return {s.length, {0, 0}, 0, false};
    if (!complete) return {0, {0, 0}, 0, false};
    // Nothing followed within the delay, so the two bytes are a key typed with Alt and not the
    // start of a sequence.
    if (n == 2) return Extended(AltCode(c), 2);   // Alt+[ or Alt+O
    return {n, {0, 0}, 0, false};                 // an unfinished sequence: dropped
  }
  if (c == kEsc) {
    // ESC before a key's sequence: Alt with that key.
    if (n == 2) return complete ? Ordinary(kEsc, 1) : Decoded{0, {0, 0}, 0, false};
    if (p[2] == '[' || p[2] == 'O') {
      const Sequence s = ParseSequence(p + 1, n - 1);
      // The sequence was parsed from the second ESC, hence the extra byte: ESC ESC [ A has length
      // 3, consumes 4 and is Alt+Up.
      if (s.status == Sequence::kKnown) return Extended(ExtendedCode(s.key, s.mods | kAlt), s.length + 1);
      if (s.status == Sequence::kIncomplete && !complete) return {0, {0, 0}, 0, false};
    }
    // Only the first ESC is taken, as the Esc key; the next call starts at the second one and
    // handles what follows it, an unknown sequence included.
    return Ordinary(kEsc, 1);
  }
  const uint8_t alt = AltCode(c);
  if (alt != 0) return Extended(alt, 2);
  // The byte after ESC has no Alt form, so it is left in the buffer and becomes a key of its own
  // on the next call.
  return Ordinary(kEsc, 1);
}

}  // namespace machine::keys
