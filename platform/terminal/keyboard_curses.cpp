// Key source: a terminal whose input ncurses reads (standard input is the
// terminal the presenter shows the page on).
//
// The terminal is in raw mode, so ^Z, ^Y and ^\ are keys too (Ctrl+Z
// suspends nothing), and Ctrl-C (0x03) requests a Ctrl-Break. ncurses
// decodes the terminal's own key strings from terminfo; every other form of
// keydecode.h's list is made known to it with define_key, and a sequence it
// still does not know is read to its end and decoded here. A terminal's Alt (ESC before the key within the
// escape delay, 25 ms) gives the Alt form of the key; UTF-8 characters arrive
// as their code page 437 code. KEY_RESIZE tells the presenter the window
// changed its size. While the window is too small to show the page no key is
// taken but Ctrl-C (the keys are read and dropped).
// curses.h declares a getch of its own; the console's is the one of pc.h.
#define NCURSES_NOMACROS
#define getch curses_getch
#include <curses.h>
#undef getch

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/terminal/curses_screen.h"
#include "platform/terminal/keydecode.h"
#include "platform/terminal/term_internal.h"

namespace {

using machine::keys::Key;

// Keys are taken only while the window shows the page: what they would do
// nobody could see. The break (Ctrl-C) is taken always.
bool Seen() { return !machine::terminal::curses::TooSmall(); }

void PushKey(uint8_t c) {
  if (Seen()) machine::terminal::PushKey(c);
}

void PushExtendedKey(uint8_t code) {
  if (Seen()) machine::terminal::PushExtendedKey(code);
}

void PushDecoded(const machine::keys::Decoded& d) {
  if (Seen()) {
    machine::terminal::PushDecoded(d);
  } else if (d.brk) {
    machine::terminal::PushDecoded(machine::keys::Decoded{d.consumed, {0, 0}, 0, true});
  }
}

// ncurses key codes and the keys they stand for.
std::unordered_map<int, std::pair<Key, unsigned>> curses_keys;
constexpr int kPrivateKeyBase = 0x4000;

void HandleCursesCode(int c);

void HandleByte(int c) {
  if (c >= 0xC2 && c <= 0xF4) {
    uint8_t b[4] = {static_cast<uint8_t>(c), 0, 0, 0};
    size_t n = 1;
    const size_t need = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    while (n < need) {
      const int next = wgetch(stdscr);
      if (next == ERR) break;
      if (next > 0xFF || (next & 0xC0) != 0x80) {
        HandleCursesCode(next);
        return;
      }
      b[n++] = static_cast<uint8_t>(next);
    }
    PushDecoded(machine::keys::Decode(b, n, true));
    return;
  }
  const uint8_t byte = static_cast<uint8_t>(c);
  PushDecoded(machine::keys::Decode(&byte, 1, true));
}

void HandleCursesCode(int c) {
  if (c == ERR) return;
  if (c == KEY_RESIZE) {
    machine::terminal::ScreenResized();
    return;
  }
  if (c == 0x1B) {
    const int next = wgetch(stdscr);  // what came within the escape delay
    if (next == ERR) {
      PushKey(0x1B);
      return;
    }
    if (next == '[' || next == 'O') {
      // A sequence ncurses does not know: read it to its end, then decode it
      // here (a known form, or dropped; ESC [ alone is Alt+[).
      uint8_t seq[40] = {0x1B, static_cast<uint8_t>(next)};
      size_t n = 2;
      while (n < sizeof seq &&
             machine::keys::ParseSequence(seq, n).status == machine::keys::Sequence::kIncomplete) {
        const int more = wgetch(stdscr);
        if (more == ERR) break;
        if (more > 0x7F) {
          // A key of ncurses' own or a character past ASCII: no part of a
          // sequence, which is dropped.
          HandleCursesCode(more);
          return;
        }
        seq[n++] = static_cast<uint8_t>(more);
      }
      size_t at = 0;
      while (at < n) {
        const machine::keys::Decoded d = machine::keys::Decode(seq + at, n - at, true);
        if (d.consumed == 0) break;
        at += d.consumed;
        PushDecoded(d);
      }
      return;
    }
    if (next < 0x100 && next != 0x1B) {
      const uint8_t alt = machine::keys::AltCode(static_cast<uint8_t>(next));
      if (alt != 0) {
        PushExtendedKey(alt);
        return;
      }
    } else if (auto it = curses_keys.find(next); it != curses_keys.end()) {
      const uint8_t code = machine::keys::ExtendedCode(it->second.first, it->second.second | machine::keys::kAlt);
      if (code != 0) {
        PushExtendedKey(code);
        return;
      }
    }
    PushKey(0x1B);
    HandleCursesCode(next);
    return;
  }
  if (c < 0x100) {
    HandleByte(c);
    return;
  }
  if (c == KEY_BACKSPACE) {
    PushKey(0x08);
  } else if (c == KEY_ENTER) {
    PushKey(0x0D);
  } else if (auto it = curses_keys.find(c); it != curses_keys.end()) {
    PushExtendedKey(machine::keys::ExtendedCode(it->second.first, it->second.second));
  } else if (char* s = keybound(c, 0)) {
    // A key of the terminal's that is one control byte (kspd ^Z on the
    // Linux console): the byte itself.
    if (s[0] != 0 && s[1] == 0) HandleByte(static_cast<uint8_t>(s[0]));
    std::free(s);
  }
}

// Drains what ncurses has ready (no waiting beyond the escape delay).
void ReadCurses() {
  wtimeout(stdscr, 0);
  for (;;) {
    const int c = wgetch(stdscr);
    if (c == ERR) break;
    HandleCursesCode(c);
  }
}

// The meaning of a terminfo key capability by its name, for strings the
// decoder does not recognise.
bool CapMeaning(const std::string& name, Key* key, unsigned* mods) {
  static const std::pair<const char*, Key> kBase[] = {
      {"kcuu1", Key::kUp},   {"kcud1", Key::kDown}, {"kcub1", Key::kLeft}, {"kcuf1", Key::kRight},
      {"khome", Key::kHome}, {"kend", Key::kEnd},   {"kpp", Key::kPgUp},   {"knp", Key::kPgDn},
      {"kich1", Key::kIns},  {"kdch1", Key::kDel},  {"kcbt", Key::kBackTab}};
  for (const auto& [cap, k] : kBase) {
    if (name == cap) {
      *key = k;
      *mods = k == Key::kBackTab ? unsigned{machine::keys::kShift} : 0u;
      return true;
    }
  }
  if (name.size() > 2 && name[0] == 'k' && name[1] == 'f') {
    const int n = std::atoi(name.c_str() + 2);
    if (n < 1 || n > 60) return false;
    static constexpr unsigned kGroupMods[] = {0, machine::keys::kShift, machine::keys::kCtrl,
                                              machine::keys::kCtrl | machine::keys::kShift,
                                              machine::keys::kAlt};
    *key = static_cast<Key>(static_cast<int>(Key::kF1) + (n - 1) % 12);
    *mods = kGroupMods[(n - 1) / 12];
    return true;
  }
  static const std::pair<const char*, Key> kExt[] = {
      {"kUP", Key::kUp},     {"kDN", Key::kDown}, {"kLFT", Key::kLeft}, {"kRIT", Key::kRight},
      {"kHOM", Key::kHome},  {"kEND", Key::kEnd}, {"kPRV", Key::kPgUp}, {"kNXT", Key::kPgDn},
      {"kIC", Key::kIns},    {"kDC", Key::kDel}};
  for (const auto& [cap, k] : kExt) {
    const size_t len = std::strlen(cap);
    if (name.compare(0, len, cap) != 0) continue;
    const std::string rest = name.substr(len);
    int m = rest.empty() ? 2 : std::atoi(rest.c_str());
    if (m < 2 || m > 8) return false;
    *key = k;
    *mods = static_cast<unsigned>(m - 1) & 7;
    return true;
  }
  return false;
}

void MapSequence(const std::string& seq, Key key, unsigned mods, bool define, int* next_private) {
  const int code = key_defined(seq.c_str());
  if (code > 0) {
    curses_keys.emplace(code, std::make_pair(key, mods));  // keeps an earlier meaning
  } else if (code == 0 && define) {
    const int mine = (*next_private)++;
    if (define_key(seq.c_str(), mine) == OK) curses_keys[mine] = {key, mods};
  }
}

// Every form of keydecode.h's list, for define_key.
std::vector<std::string> KnownForms() {
  std::vector<std::string> forms;
  const std::string csi = "\x1b[";
  const std::string ss3 = "\x1bO";
  const char* letters = "ABCDHFPQRS";
  for (const char* l = letters; *l; ++l) {
    forms.push_back(csi + *l);
    forms.push_back(ss3 + *l);
    for (int m = 2; m <= 8; ++m) {
      forms.push_back(csi + "1;" + std::to_string(m) + *l);
      forms.push_back(ss3 + std::to_string(m) + *l);
    }
  }
  forms.push_back(csi + "Z");
  static constexpr int kTilde[] = {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24,
                                   25, 26, 28, 29, 31, 32, 33, 34};
  for (int n : kTilde) {
    forms.push_back(csi + std::to_string(n) + "~");
    for (int m = 2; m <= 8; ++m) forms.push_back(csi + std::to_string(n) + ";" + std::to_string(m) + "~");
  }
  for (char l = 'A'; l <= 'E'; ++l) forms.push_back(csi + "[" + l);
  return forms;
}

void BuildCursesKeys() {
  curses_keys.clear();
  std::vector<std::string> caps = {"kcuu1", "kcud1", "kcub1", "kcuf1", "khome", "kend",
                                   "kpp",   "knp",   "kich1", "kdch1", "kcbt"};
  for (int i = 1; i <= 63; ++i) caps.push_back("kf" + std::to_string(i));
  for (const char* base : {"kUP", "kDN", "kLFT", "kRIT", "kHOM", "kEND", "kPRV", "kNXT", "kIC", "kDC"}) {
    for (int m = 2; m <= 7; ++m) caps.push_back(std::string(base) + (m == 2 ? "" : std::to_string(m)));
  }
  int next_private = kPrivateKeyBase;
  for (const std::string& cap : caps) {
    const char* s = tigetstr(cap.c_str());
    if (s == nullptr || s == reinterpret_cast<char*>(-1) || *s == 0) continue;
    const std::string seq(s);
    const auto* bytes = reinterpret_cast<const uint8_t*>(seq.data());
    const machine::keys::Sequence parsed = machine::keys::ParseSequence(bytes, seq.size());
    Key key = Key::kNone;
    unsigned mods = 0;
    if (parsed.status == machine::keys::Sequence::kKnown && parsed.length == seq.size()) {
      key = parsed.key;
      mods = parsed.mods;
    } else if (!CapMeaning(cap, &key, &mods)) {
      continue;
    }
    MapSequence(seq, key, mods, true, &next_private);
  }
  for (const std::string& seq : KnownForms()) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(seq.data());
    const machine::keys::Sequence parsed = machine::keys::ParseSequence(bytes, seq.size());
    if (parsed.status != machine::keys::Sequence::kKnown) continue;
    MapSequence(seq, parsed.key, parsed.mods, true, &next_private);
  }
}

}  // namespace

namespace machine::terminal {

void CursesInputOpen() { BuildCursesKeys(); }

void CursesInputClose() { curses_keys.clear(); }

void CursesInputRead() { ReadCurses(); }

}  // namespace machine::terminal
