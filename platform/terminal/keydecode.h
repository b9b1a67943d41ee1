// Terminal key sequences and the PC's console key codes.
//
// A terminal sends a special key as an escape sequence; the PC's console
// gives it as 0 followed by the key's extended (scan) code. This decoder
// turns the raw bytes of a terminal into console codes. It is used for input
// that ncurses does not read (standard input that is a pipe or file, or a
// terminal when standard output is not one), and its sequence parser tells
// what each of ncurses' key strings stands for.
//
// Terminal forms understood (m = 1 + Shift 1 + Alt 2 + Ctrl 4):
//   - the terminal's own key strings from terminfo (kcuu1 .. kf63 and the
//     extended kUP3 .. kDC7), decoded by ncurses; kf13-24 are Shift, kf25-36
//     Ctrl, kf49-60 Alt with F1-F12 unless the string says otherwise;
//   - xterm, VTE, alacritty, Windows Terminal, tmux: CSI A-D/H/F, SS3 A-D/H/F
//     and SS3 P-S, CSI 1;m letter (arrows, Home, End, F1-F4), CSI n ~ and
//     CSI n;m ~ (n: 1/7 Home, 2 Ins, 3 Del, 4/8 End, 5 PgUp, 6 PgDn, 11-15
//     F1-F5, 17-21 F6-F10, 23 F11, 24 F12), CSI Z Shift+Tab;
//   - kitty: CSI 13 ~ and CSI 13;m ~ for F3;
//   - Konsole: SS3 m letter;
//   - the Linux console: ESC [ [ A..E for F1-F5, and CSI 25~ 26~ 28~ 29~ 31~
//     32~ 33~ 34~ (VT220 F13-F20) for Shift+F3..F10;
//   - ESC before a key (a terminal's Alt that sends escape): the Alt form of
//     the key, when the key follows the ESC within the escape delay (25 ms);
//     a lone ESC is the key Esc.
#pragma once

#include <cstddef>
#include <cstdint>

namespace machine::keys {

// Modifier bits, as terminals encode them in their parameter m = 1 + bits.
enum : unsigned { kShift = 1, kAlt = 2, kCtrl = 4 };

// The special keys that have extended codes.
enum class Key : uint8_t {
  kNone,
  kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12,
  kUp, kDown, kLeft, kRight, kHome, kEnd, kPgUp, kPgDn, kIns, kDel,
  kBackTab,  // Shift+Tab
};

// The extended code of `key` with `mods` (Alt before Ctrl before Shift when
// several are held); 0 when the PC has none.
uint8_t ExtendedCode(Key key, unsigned mods);
// The extended code of Alt with the ordinary key `c` (letters of either case,
// digits, - = [ ] ; ' ` \ , . /, Enter, Backspace, Tab); 0 when none.
uint8_t AltCode(uint8_t c);

// Parses one escape sequence at the start of `p`: CSI (ESC [) or SS3 (ESC O)
// with parameters and a final byte, or the Linux console's ESC [ [ letter.
struct Sequence {
  enum Status { kIncomplete, kUnknown, kKnown } status;
  size_t length;  // bytes of the sequence (for kUnknown and kKnown)
  Key key;        // for kKnown
  unsigned mods;  // for kKnown
};
Sequence ParseSequence(const uint8_t* p, size_t n);

// Decodes the first key in `p`.
struct Decoded {
  size_t consumed;   // bytes used; 0 when they begin a sequence not yet complete
  uint8_t codes[2];  // the console codes: one for an ordinary key, 0 and the
  size_t count;      // extended code for an extended key; count 0: no key
  bool brk;          // Ctrl-C (byte 0x03): a break, not a key
};
// `complete`: no more bytes will follow soon (the escape delay has passed or
// the input has ended), so a lone ESC is the Esc key and an unfinished
// sequence is dropped.
Decoded Decode(const uint8_t* p, size_t n, bool complete);

}  // namespace machine::keys
