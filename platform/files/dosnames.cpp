// File names between the PC and the host (dosfile.h): the programs type and
// show names in code page 437, one byte a character; the host names its
// files in UTF-8. HostFileName writes each character as the UTF-8 of its
// glyph (cp437.h), PcFileName reads UTF-8 back and says when a name cannot be
// shown exactly (a character outside the code page, bytes that are no UTF-8),
// so that a program keeps such a name as it came from the host.
#include <cstring>

#include "platform/files/dosfile.h"
#include "platform/terminal/cp437.h"

int HostFileName(const char* pc, char* host, int size) {
  int n = 0;
  for (const char* p = pc; *p != 0; ++p) {
    char utf8[4];
    const size_t len = machine::cp437::ToUtf8(static_cast<uint8_t>(*p), utf8);
    if (n + static_cast<int>(len) + 1 > size) return 0;
    std::memcpy(host + n, utf8, len);
    n += static_cast<int>(len);
  }
  if (size <= 0) return 0;
  host[n] = 0;
  return 1;
}

int PcFileName(const char* host, char* pc, int size) {
  if (size <= 0) return 0;
  int exact = 1;
  int n = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(host);
  while (*p != 0) {
    if (n + 1 >= size) {
      exact = 0;
      break;
    }
    // One UTF-8 character: its length from the first byte, then the
    // continuation bytes.
    char32_t u = *p;
    int len = 1;
    if (*p >= 0xF0 && *p < 0xF8) {
      u = *p & 0x07u;
      len = 4;
    } else if (*p >= 0xE0) {
      u = *p & 0x0Fu;
      len = 3;
    } else if (*p >= 0xC2 && *p < 0xE0) {
      u = *p & 0x1Fu;
      len = 2;
    } else if (*p >= 0x80) {
      len = 0;  // not the start of a character
    }
    for (int i = 1; i < len; ++i) {
      if ((p[i] & 0xC0) != 0x80) {
        len = 0;
        break;
      }
      u = (u << 6) | (p[i] & 0x3Fu);
    }
    uint8_t c = len == 0 ? 0 : machine::cp437::FromUnicode(u);
    // Control characters have glyphs on the PC, but a name shown with them
    // would not give the name back.
    if (c != 0 && c < 0x20) c = 0;
    if (c == 0) {
      c = '?';
      exact = 0;
    }
    pc[n++] = static_cast<char>(c);
    p += len == 0 ? 1 : len;
  }
  pc[n] = 0;
  return exact;
}
