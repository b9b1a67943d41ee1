// The 16 colours of the VGA's text mode on a terminal, per cell.
//
// An attribute byte (background * 16 + foreground) becomes a style of the
// terminal once, when first drawn: with a direct-colour terminfo the VGA
// palette exactly; on 256 colours the nearest of the xterm-256 cube and grey
// ramp; on 16 or 8 colours the terminal's own (bold for bright foregrounds on
// 8); without colours, reverse video for the light backgrounds and underline
// for the dark ones, so that a chosen entry differs from the window around
// it. Colour pairs are made as needed (pair 0 is the terminal's default).
// curses.h declares a getch of its own; the console's is the one of pc.h.
#define NCURSES_NOMACROS
#define getch curses_getch
#include <curses.h>
#undef getch

#include <array>
#include <map>
#include <utility>

#include "platform/terminal/cp437.h"
#include "platform/terminal/curses_screen.h"

namespace {

using machine::terminal::curses::ColourMode;

constexpr uint32_t kVga[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                               0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                               0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
constexpr int kVgaToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Styles per attribute byte, made when first used (the presenter's thread).
struct Styles {
  ColourMode mode = ColourMode::kMono;
  std::array<bool, 256> made{};
  std::array<short, 256> pair{};
  std::array<attr_t, 256> attrs{};
  std::map<std::pair<int, int>, short> pairs;
  int next_pair = 1;
};
Styles styles;

int Nearest256(uint32_t rgb) {
  static constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
  const int r = static_cast<int>(rgb >> 16) & 0xFF, g = static_cast<int>(rgb >> 8) & 0xFF,
            b = static_cast<int>(rgb) & 0xFF;
  int best = 16;
  long best_d = -1;
  auto consider = [&](int index, int cr, int cg, int cb) {
    const long d = static_cast<long>((r - cr) * (r - cr) + (g - cg) * (g - cg) + (b - cb) * (b - cb));
    if (best_d < 0 || d < best_d) {
      best_d = d;
      best = index;
    }
  };
  for (int i = 0; i < 216; ++i) consider(16 + i, kLevels[i / 36], kLevels[(i / 6) % 6], kLevels[i % 6]);
  for (int i = 0; i < 24; ++i) consider(232 + i, 8 + 10 * i, 8 + 10 * i, 8 + 10 * i);
  return best;
}

short PairFor(int fg, int bg) {
  const auto key = std::make_pair(fg, bg);
  if (auto it = styles.pairs.find(key); it != styles.pairs.end()) return it->second;
  if (styles.next_pair >= COLOR_PAIRS || styles.next_pair > 32767)
    return styles.pairs.empty() ? 0 : styles.pairs.begin()->second;
  const short p = static_cast<short>(styles.next_pair++);
  init_extended_pair(p, fg, bg);
  styles.pairs.emplace(key, p);
  return p;
}

void MakeStyle(uint8_t attr) {
  const int fg = attr & 15;
  const int bg = attr >> 4;
  attr_t a = A_NORMAL;
  short pair = 0;
  switch (styles.mode) {
    case ColourMode::kDirect:
      pair = PairFor(static_cast<int>(kVga[fg]), static_cast<int>(kVga[bg]));
      break;
    case ColourMode::k256:
      pair = PairFor(Nearest256(kVga[fg]), Nearest256(kVga[bg]));
      break;
    case ColourMode::k16:
      pair = PairFor(kVgaToAnsi[fg & 7] + (fg & 8), kVgaToAnsi[bg & 7] + (bg & 8));
      break;
    case ColourMode::k8:
      pair = PairFor(kVgaToAnsi[fg & 7], kVgaToAnsi[bg & 7]);
      if (fg & 8) a |= A_BOLD;
      break;
    case ColourMode::kMono:
      // Backgrounds told apart without colours: the light ones (green,
      // cyan, brown, grey and the bright ones) reverse, the dark ones (blue,
      // red, magenta) underlined, so that a chosen entry (blue) differs from
      // the window around it (green).
      if (bg == 1 || bg == 4 || bg == 5) {
        a |= A_UNDERLINE;
      } else if (bg != 0) {
        a |= A_REVERSE;
      }
      if (fg & 8) a |= A_BOLD;
      break;
  }
  styles.pair[attr] = pair;
  styles.attrs[attr] = a;
  styles.made[attr] = true;
}

}  // namespace

namespace machine::terminal::curses {

void StylesReset(ColourMode mode) {
  styles = Styles{};
  styles.mode = mode;
}

void PutCell(int x, int y, uint8_t ch, uint8_t attr) {
  if (!styles.made[attr]) MakeStyle(attr);
  wchar_t wc[2] = {static_cast<wchar_t>(machine::cp437::ToUnicode(ch)), 0};
  cchar_t cc;
  setcchar(&cc, wc, styles.attrs[attr], styles.pair[attr], nullptr);
  mvwadd_wchnstr(stdscr, y, x, &cc, 1);
}

}  // namespace machine::terminal::curses
