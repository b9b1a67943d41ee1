// Code page 437, the PC's character set, as Unicode.
#pragma once

#include <cstddef>
#include <cstdint>

namespace machine::cp437 {

// The glyph of character `c` as the PC's display shows it: the symbols of
// 0x01-0x1F and 0x7F, ASCII, and the letters, box drawing and shades of
// 0x80-0xFF. Character 0 and 0xFF are blanks (shown as a space).
char32_t ToUnicode(uint8_t c);
// The character whose glyph is `u`, or 0 when code page 437 has none.
uint8_t FromUnicode(char32_t u);
// `c`'s glyph in UTF-8 into `out` (1 to 3 bytes); returns the length.
size_t ToUtf8(uint8_t c, char out[4]);

}  // namespace machine::cp437
