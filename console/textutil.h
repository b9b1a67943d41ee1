// Text screen primitives: cells, colours, strings, numbers, windows, the
// BIOS cursor and the retrace wait.
#pragma once

#include <cstdint>

extern int8_t char_col;
extern int8_t char_bg;

void ByteToHex(uint8_t num, char* hex);
int16_t HexToByte(const char* hex);
void SetTextColor(int8_t col);
void SetTextBackground(int8_t col);
void WaitRetrace();
void ClearScreen();
void PutChar(int16_t x, int16_t y, uint8_t c);
int16_t StringLength(const char* text);
void GotoXY(uint8_t x, uint8_t y);
void Printf(int16_t x, int16_t y, const char* text);
int16_t StringCompare(const char* str1, const char* str2);
void PrintNum(int16_t x, int16_t y, int16_t num);
void DarkenChar(int16_t x, int16_t y);
void SetCharBackground(int16_t x, int16_t y, int8_t col);
void DarkenScreen();
void DrawWindow(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int8_t col);
// The text cursor's shape: hidden, or the normal underline.
void HideCursor();
void ShowCursor();
