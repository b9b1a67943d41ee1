// Key codes of the PC's console, as getch() delivers them: an ordinary key
// as its character code, an extended key as 0 and then its extended (scan)
// code. Every program, the dialogs and the terminal key decoder name keys
// with these constants. With several modifiers held, Alt counts before Ctrl
// before Shift.
#pragma once

#include <cstdint>

// ---- Ordinary keys (character codes) -----------------------------------------
constexpr uint8_t kKeyCtrlF = 0x06;
constexpr uint8_t kKeyBackspace = 0x08;
constexpr uint8_t kKeyTab = 0x09;
constexpr uint8_t kKeyEnter = 0x0D;
constexpr uint8_t kKeyEsc = 0x1B;
constexpr uint8_t kKeyCtrlY = 0x19;
constexpr uint8_t kKeyCtrlZ = 0x1A;

// ---- Extended codes ------------------------------------------------------------
// Function keys: F1 to F10 are consecutive codes in each group.
constexpr uint8_t kExtF1 = 0x3B;
constexpr uint8_t kExtF2 = 0x3C;
constexpr uint8_t kExtF3 = 0x3D;
constexpr uint8_t kExtF4 = 0x3E;
constexpr uint8_t kExtF5 = 0x3F;
constexpr uint8_t kExtF6 = 0x40;
constexpr uint8_t kExtF7 = 0x41;
constexpr uint8_t kExtF8 = 0x42;
constexpr uint8_t kExtF9 = 0x43;
constexpr uint8_t kExtF10 = 0x44;
constexpr uint8_t kExtF11 = 0x85;
constexpr uint8_t kExtF12 = 0x86;
constexpr uint8_t kExtShiftF1 = 0x54;  // Shift+F1..F10: 0x54..0x5D
constexpr uint8_t kExtShiftF3 = 0x56;
constexpr uint8_t kExtShiftF4 = 0x57;
constexpr uint8_t kExtShiftF5 = 0x58;
constexpr uint8_t kExtShiftF7 = 0x5A;
constexpr uint8_t kExtShiftF11 = 0x87;
constexpr uint8_t kExtShiftF12 = 0x88;
constexpr uint8_t kExtCtrlF1 = 0x5E;  // Ctrl+F1..F10: 0x5E..0x67
constexpr uint8_t kExtCtrlF3 = 0x60;
constexpr uint8_t kExtCtrlF4 = 0x61;
constexpr uint8_t kExtCtrlF5 = 0x62;
constexpr uint8_t kExtCtrlF10 = 0x67;
constexpr uint8_t kExtCtrlF11 = 0x89;
constexpr uint8_t kExtCtrlF12 = 0x8A;
constexpr uint8_t kExtAltF1 = 0x68;  // Alt+F1..F10: 0x68..0x71
constexpr uint8_t kExtAltF3 = 0x6A;
constexpr uint8_t kExtAltF4 = 0x6B;
constexpr uint8_t kExtAltF5 = 0x6C;
constexpr uint8_t kExtAltF9 = 0x70;
constexpr uint8_t kExtAltF10 = 0x71;
constexpr uint8_t kExtAltF11 = 0x8B;
constexpr uint8_t kExtAltF12 = 0x8C;

// Cursor and editing keys (the same codes with Shift).
constexpr uint8_t kExtHome = 0x47;
constexpr uint8_t kExtUp = 0x48;
constexpr uint8_t kExtPgUp = 0x49;
constexpr uint8_t kExtLeft = 0x4B;
constexpr uint8_t kExtRight = 0x4D;
constexpr uint8_t kExtEnd = 0x4F;
constexpr uint8_t kExtDown = 0x50;
constexpr uint8_t kExtPgDn = 0x51;
constexpr uint8_t kExtIns = 0x52;
constexpr uint8_t kExtDel = 0x53;
constexpr uint8_t kExtShiftTab = 0x0F;
// With Ctrl.
constexpr uint8_t kExtCtrlLeft = 0x73;
constexpr uint8_t kExtCtrlRight = 0x74;
constexpr uint8_t kExtCtrlEnd = 0x75;
constexpr uint8_t kExtCtrlPgDn = 0x76;
constexpr uint8_t kExtCtrlHome = 0x77;
constexpr uint8_t kExtCtrlPgUp = 0x84;
constexpr uint8_t kExtCtrlUp = 0x8D;
constexpr uint8_t kExtCtrlDown = 0x91;
constexpr uint8_t kExtCtrlIns = 0x92;
constexpr uint8_t kExtCtrlDel = 0x93;
constexpr uint8_t kExtCtrlTab = 0x94;
// With Alt.
constexpr uint8_t kExtAltHome = 0x97;
constexpr uint8_t kExtAltUp = 0x98;
constexpr uint8_t kExtAltPgUp = 0x99;
constexpr uint8_t kExtAltLeft = 0x9B;
constexpr uint8_t kExtAltRight = 0x9D;
constexpr uint8_t kExtAltEnd = 0x9F;
constexpr uint8_t kExtAltDown = 0xA0;
constexpr uint8_t kExtAltPgDn = 0xA1;
constexpr uint8_t kExtAltIns = 0xA2;
constexpr uint8_t kExtAltDel = 0xA3;
constexpr uint8_t kExtAltTab = 0xA5;

// Ctrl+@ (the NUL character).
constexpr uint8_t kExtCtrlAt = 0x03;

// Alt with an ordinary key: the key's scan code.
constexpr uint8_t kExtAltRow1 = 0x10;  // Alt+Q W E R T Y U I O P [ ]: 0x10..0x1B
constexpr uint8_t kExtAltRow2 = 0x1E;  // Alt+A S D F G H J K L ; ' `: 0x1E..0x29
constexpr uint8_t kExtAltRow3 = 0x2B;  // Alt+\ Z X C V B N M , . /: 0x2B..0x35
constexpr uint8_t kExtAltEnter = 0x1C;
constexpr uint8_t kExtAltBackspace = 0x0E;
constexpr uint8_t kExtAlt1 = 0x78;  // Alt+1..9: 0x78..0x80
constexpr uint8_t kExtAlt0 = 0x81;
constexpr uint8_t kExtAltMinus = 0x82;
constexpr uint8_t kExtAltEquals = 0x83;
// Alt with the letters a to z, in the order of the alphabet.
constexpr uint8_t kExtAltLetter[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};
// The Alt code of letter c ('a' to 'z').
constexpr uint8_t ExtAltOf(char c) { return kExtAltLetter[c - 'a']; }
