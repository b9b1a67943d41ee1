// Text screen primitives: cells, colours, strings, numbers, windows, the
// BIOS cursor and the retrace wait.
#pragma once

#include <cstdint>

// Coordinates are column 0-79, line 0-24; a cell's attribute is
// background * 16 + foreground. Nothing here fails or reports anything: a
// cell outside the page is not written.

extern int8_t char_col;  // foreground colour of the cells written next (start 15)
extern int8_t char_bg;   // background colour of the cells written next (start 0)

// Writes the two upper-case hexadecimal digits of `num` and a zero to hex[0..2].
void ByteToHex(uint8_t num, char* hex);
// The value of two hexadecimal digits (upper case); a character that is no
// such digit counts 0, and a one-character text is its digit times 16.
int16_t HexToByte(const char* hex);
// Sets char_col / char_bg.
void SetTextColor(int8_t col);
void SetTextBackground(int8_t col);
// Waits for the start of the next vertical retrace; gives up after a bounded
// number of reads on a display whose retrace bit never changes.
void WaitRetrace();
// Fills the whole page with character 0 in light grey on black (0x07).
void ClearScreen();
// Writes character c at (x, y) in the current colours.
void PutChar(int16_t x, int16_t y, uint8_t c);
// The number of characters before the terminating zero.
int16_t StringLength(const char* text);
// Puts the BIOS cursor at (x, y) of display page 0.
void GotoXY(uint8_t x, uint8_t y);
// Writes `text` from (x, y) on in the current colours; a text past column 79
// runs on into the next line.
void Printf(int16_t x, int16_t y, const char* text);
// 0 when str1 is a leading part of str2 (an empty str1 included), 1 otherwise.
int16_t StringCompare(const char* str1, const char* str2);
// Writes `num` in decimal from (x, y) on, as Printf does.
void PrintNum(int16_t x, int16_t y, int16_t num);
// Makes the attribute of (x, y) dark grey on black (0x08), keeping its character.
void DarkenChar(int16_t x, int16_t y);
// Makes the attribute of (x, y) black on background `col`, keeping its character.
void SetCharBackground(int16_t x, int16_t y, int8_t col);
// DarkenChar on every cell of the page.
void DarkenScreen();
// A single-line frame from (x1, y1) to (x2, y2) filled with blanks, on
// background `col`; leaves char_col at 15 and char_bg at `col`.
void DrawWindow(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int8_t col);
// The text cursor's shape: hidden, or the normal underline.
void HideCursor();
void ShowCursor();
