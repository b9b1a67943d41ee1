// Presenter of the text page on a terminal, with ncurses.
//
// When standard output is a terminal, the page and the cursor are shown on it
// (its alternate screen where the terminal has one): characters as the
// Unicode glyphs of code page 437, the 16 colours as the VGA palette in the
// nearest colours of the terminal (exact with a direct-colour terminfo, which
// a terminal that announces 24-bit colour with COLORTERM gets where its entry
// has a -direct variant, the xterm-256 cube and grey ramp on 256-colour
// terminals, the terminal's 16 or 8 colours otherwise, with bold for bright
// foregrounds on 8, reverse video without colours). Only the cells that
// changed since the last time are sent, and the cursor when it moved or
// changed its shape.
//
// The terminal never holds the program up: a thread of the presenter's own
// owns ncurses and does every write to the terminal (and reads the keys when
// ncurses reads the input). PresenterShow() hands it a copy of the page and
// the cursor and returns; while the terminal does not take output, the
// thread waits in its write and newer copies replace the one not yet sent,
// so the terminal gets the newest screen as soon as it reads again.
//
// Job control: PresenterGiveBack() has the thread give the terminal back to
// the shell (its normal screen and modes) and draw nothing until
// PresenterTakeBack(), which repaints the whole screen.
//
// A window of 80 x 24 shows the page without its bottom row; a smaller one
// shows one line asking for a bigger one until it grows. PresenterStop()
// sends the last screen, leaves the terminal as it was (its normal screen)
// and prints the last page's text there as plain lines, so that the
// program's last messages stay on view above the prompt. When the program
// cleared the page on its way out, that is the text of the page as it was
// last shown or written to by standard output before it was cleared.
// curses.h declares a getch of its own; the console's is the one of pc.h.
#define NCURSES_NOMACROS
#define getch curses_getch
#include <curses.h>
#undef getch
#include <langinfo.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <locale.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <term.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/terminal/cp437.h"
#include "platform/pc/cpu.h"
#include "platform/pc.h"
#include "platform/terminal/term_internal.h"

// term.h defines macros named after terminfo capabilities.
#undef lines
#undef columns

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kColumns = machine::terminal::kTextColumns;
constexpr int kRows = machine::terminal::kTextRows;
constexpr size_t kPageBytes = kColumns * kRows * 2;
// A window of 24 rows (the default of most terminals) shows all but the
// page's bottom row; fewer rows are too few.
constexpr int kMinRows = kRows - 1;

enum class ColourMode { kMono, k8, k16, k256, kDirect };

struct Frame {
  std::array<uint8_t, kPageBytes> page{};
  machine::terminal::BiosCursor cursor;
};

struct Presenter {
  std::atomic<bool> active{false};
  SCREEN* screen = nullptr;
  FILE* out = nullptr;
  FILE* in = nullptr;
  std::atomic<int> tty_fd{-1};  // read by the crash path
  bool curses_input = false;
  bool alternate_screen = false;
  struct termios saved_tty;
  bool tty_saved = false;
  ColourMode mode = ColourMode::kMono;
  std::array<uint8_t, kPageBytes> shown{};
  machine::terminal::BiosCursor shown_cursor;
  int shown_visibility = -1;  // last curs_set value
  bool redraw_all = true;
  bool resized = false;
  bool too_small = false;
  int rows_shown = kRows;  // the page's rows that the window shows
  Clock::time_point next_size_check;
  // Styles per attribute byte, made when first used.
  std::array<bool, 256> style_made{};
  std::array<short, 256> style_pair{};
  std::array<attr_t, 256> style_attrs{};
  std::map<std::pair<int, int>, short> pairs;
  int next_pair = 1;
  // Escape strings for EmergencyRestore, made while opening.
  char emergency[256];
  size_t emergency_length = 0;
  // The presenter's thread: it owns ncurses while it runs, takes the newest
  // posted frame when the terminal has taken the last one, and reads the
  // keys when ncurses reads the input.
  std::thread thread;
  int wake_fd = -1;  // eventfd: a frame was posted, or stop (-1 once closed)
  std::mutex mutex;  // guards posted, the generations, stopping, job and wake_fd
  std::condition_variable drawn;
  Frame posted;
  uint64_t posted_generation = 0;
  uint64_t drawn_generation = 0;
  bool stopping = false;
  // Job control: asked to give the terminal back, given back, asked to
  // take it again.
  enum class Job { kRunning, kGiveBack, kGivenBack, kTakeBack } job = Job::kRunning;
  // Crash path: `halted` stops the thread's output for good; `busy` is set
  // while it may write to the terminal (both seq_cst, so that the restore
  // waits for an update under way and no update starts after it).
  std::atomic<bool> halted{false};
  std::atomic<bool> busy{false};
  // The main thread's copy of what it posted last (touched by it alone).
  Frame last_posted;
  bool posted_any = false;
  // What the thread draws from (touched by it alone).
  Frame current;
  // The page as it was when it last held text (main thread), and the text
  // to leave on the terminal at the end (handed over with `stopping`).
  std::array<uint8_t, kPageBytes> kept{};
  bool kept_any = false;
  std::string final_text;
};
Presenter pr;

constexpr uint32_t kVga[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                               0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                               0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
constexpr int kVgaToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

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
  if (auto it = pr.pairs.find(key); it != pr.pairs.end()) return it->second;
  if (pr.next_pair >= COLOR_PAIRS || pr.next_pair > 32767) return pr.pairs.empty() ? 0 : pr.pairs.begin()->second;
  const short p = static_cast<short>(pr.next_pair++);
  init_extended_pair(p, fg, bg);
  pr.pairs.emplace(key, p);
  return p;
}

void MakeStyle(uint8_t attr) {
  const int fg = attr & 15;
  const int bg = attr >> 4;
  attr_t a = A_NORMAL;
  short pair = 0;
  switch (pr.mode) {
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
  pr.style_pair[attr] = pair;
  pr.style_attrs[attr] = a;
  pr.style_made[attr] = true;
}

void PutCell(int x, int y, uint8_t ch, uint8_t attr) {
  if (!pr.style_made[attr]) MakeStyle(attr);
  wchar_t wc[2] = {static_cast<wchar_t>(machine::cp437::ToUnicode(ch)), 0};
  cchar_t cc;
  setcchar(&cc, wc, pr.style_attrs[attr], pr.style_pair[attr], nullptr);
  mvwadd_wchnstr(stdscr, y, x, &cc, 1);
}

void ShowTooSmall() {
  werase(stdscr);
  char msg[128];
  std::snprintf(msg, sizeof msg, "QVX Tracker needs a window of at least %d x %d (now %d x %d)", kColumns, kMinRows,
                COLS, LINES);
  mvwaddnstr(stdscr, 0, 0, msg, COLS);
  curs_set(0);
  pr.shown_visibility = 0;
  wnoutrefresh(stdscr);
  doupdate();
}

// Follows a change of the terminal's size.
void CheckSize() {
  if (!pr.curses_input && Clock::now() >= pr.next_size_check) {
    // Nobody reads ncurses' input, so its KEY_RESIZE never comes: ask the
    // terminal now and then.
    pr.next_size_check = Clock::now() + std::chrono::milliseconds(250);
    winsize ws{};
    if (ioctl(pr.tty_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0 &&
        (ws.ws_row != LINES || ws.ws_col != COLS)) {
      resize_term(ws.ws_row, ws.ws_col);
      pr.resized = true;
    }
  }
  if (!pr.resized) return;
  pr.resized = false;
  pr.too_small = LINES < kMinRows || COLS < kColumns;
  pr.rows_shown = std::min(LINES, kRows);
  pr.redraw_all = true;
  // What a resized terminal shows is not what ncurses believes: repaint all.
  clearok(curscr, TRUE);
  if (pr.too_small) ShowTooSmall();
}

// Draws `pr.current` where it differs from what the terminal shows (the
// presenter's thread; blocks while the terminal does not take its output).
void Draw() {
  CheckSize();
  if (pr.too_small) return;
  const Frame& f = pr.current;
  const machine::terminal::BiosCursor& c = f.cursor;
  const bool cursor_same = c.row == pr.shown_cursor.row && c.col == pr.shown_cursor.col &&
                           c.Hidden() == pr.shown_cursor.Hidden();
  if (!pr.redraw_all && cursor_same && f.page == pr.shown) return;
  if (pr.redraw_all) werase(stdscr);
  const size_t shown_bytes = static_cast<size_t>(pr.rows_shown) * kColumns * 2;
  for (size_t i = 0; i < shown_bytes; i += 2) {
    if (!pr.redraw_all && f.page[i] == pr.shown[i] && f.page[i + 1] == pr.shown[i + 1]) continue;
    const int cell = static_cast<int>(i / 2);
    PutCell(cell % kColumns, cell / kColumns, f.page[i], f.page[i + 1]);
  }
  const bool visible = !c.Hidden() && c.row < pr.rows_shown && c.col < kColumns;
  if (visible) wmove(stdscr, c.row, c.col);
  const int want = visible ? 1 : 0;
  if (want != pr.shown_visibility) {
    curs_set(want);
    pr.shown_visibility = want;
  }
  leaveok(stdscr, visible ? FALSE : TRUE);
  wnoutrefresh(stdscr);
  doupdate();
  pr.shown = f.page;
  pr.shown_cursor = c;
  pr.redraw_all = false;
}

// Wakes the presenter's thread (a frame, a stop or a job-control request).
void WakeThread() {
  const uint64_t one = 1;
  while (write(pr.wake_fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// Posts the page and the cursor as they are now for the presenter's thread;
// a frame it has not taken yet is replaced (only the newest one matters).
void KeepText();

void Post() {
  KeepText();
  const uint8_t* page = VideoMemory();
  const machine::terminal::BiosCursor& c = machine::terminal::Cursor();
  const machine::terminal::BiosCursor& p = pr.last_posted.cursor;
  if (pr.posted_any && c.row == p.row && c.col == p.col && c.Hidden() == p.Hidden() &&
      std::memcmp(page, pr.last_posted.page.data(), kPageBytes) == 0)
    return;
  std::memcpy(pr.last_posted.page.data(), page, kPageBytes);
  pr.last_posted.cursor = c;
  pr.posted_any = true;
  {
    std::lock_guard<std::mutex> lock(pr.mutex);
    pr.posted = pr.last_posted;
    ++pr.posted_generation;
  }
  WakeThread();
}

void AppendCap(const char* name) {
  const char* s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return;
  // Without the padding ($<5>, $<50/>...): the restore writes the bytes
  // itself, where tputs cannot run.
  std::string bytes;
  for (const char* c = s; *c; ++c) {
    if (c[0] == '$' && c[1] == '<') {
      const char* end = std::strchr(c, '>');
      if (end != nullptr) {
        c = end;
        continue;
      }
    }
    bytes += *c;
  }
  const size_t n = bytes.size();
  if (pr.emergency_length + n >= sizeof pr.emergency) return;
  std::memcpy(pr.emergency + pr.emergency_length, bytes.data(), n);
  pr.emergency_length += n;
}

bool UsableCapability(const char* name) {
  const char* s = tigetstr(name);
  return s != nullptr && s != reinterpret_cast<char*>(-1) && *s != 0;
}

std::string saved_locale;

void UseUtf8Locale() {
  const char* old = setlocale(LC_CTYPE, nullptr);
  saved_locale = old != nullptr ? old : "C";
  setlocale(LC_CTYPE, "");
  const char* cs = nl_langinfo(CODESET);
  if (cs != nullptr && std::strcmp(cs, "UTF-8") == 0) return;
  if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr) setlocale(LC_CTYPE, "C.utf8");
}

// Whether the terminfo database has an entry for `name`, in the places
// ncurses looks.
bool TerminfoExists(const char* name) {
  if (name == nullptr || *name == 0 || std::strchr(name, '/') != nullptr) return false;
  std::vector<std::string> dirs;
  if (const char* t = std::getenv("TERMINFO")) dirs.push_back(t);
  if (const char* home = std::getenv("HOME")) dirs.push_back(std::string(home) + "/.terminfo");
  if (const char* list = std::getenv("TERMINFO_DIRS")) {
    std::string all = list;
    for (size_t at = 0; at <= all.size();) {
      const size_t colon = std::min(all.find(':', at), all.size());
      if (colon > at) dirs.push_back(all.substr(at, colon - at));
      at = colon + 1;
    }
  }
  for (const char* d : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo", "/usr/lib/terminfo"}) dirs.push_back(d);
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(name[0]));
  for (const std::string& d : dirs) {
    for (const std::string& sub : {std::string(1, name[0]), std::string(hex)}) {
      if (access((d + "/" + sub + "/" + name).c_str(), R_OK) == 0) return true;
    }
  }
  return false;
}

bool StartCurses(bool in_tty) {
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == 0 || std::strcmp(term, "dumb") == 0) return false;
  UseUtf8Locale();
  const int out_fd = dup(STDOUT_FILENO);
  const int in_fd = dup(in_tty ? STDIN_FILENO : STDOUT_FILENO);
  if (out_fd < 0 || in_fd < 0) {
    if (out_fd >= 0) close(out_fd);
    if (in_fd >= 0) close(in_fd);
    return false;
  }
  pr.tty_fd = out_fd;
  pr.tty_saved = tcgetattr(out_fd, &pr.saved_tty) == 0;
  pr.out = fdopen(out_fd, "w");
  pr.in = fdopen(in_fd, "r");
  set_escdelay(25);
  // A terminal whose TERM has no terminfo entry here is almost always an
  // xterm-compatible emulator (kitty, alacritty, foot, ...): show the screen
  // with xterm's description rather than not at all.
  // (Looked up first: a newterm that fails keeps memory of its own.)
  const char* type = term;
  for (const char* fallback : {"xterm-256color", "xterm"}) {
    if (TerminfoExists(type)) break;
    type = fallback;
  }
  // A terminal that says it shows 24-bit colour (COLORTERM=truecolor or
  // 24bit) while its entry knows only 256 colours is driven with the
  // direct-colour variant of its entry where there is one (xterm-direct,
  // vte-direct, kitty-direct, ...; the same keys), so that the VGA palette
  // is shown exactly.
  static std::string direct_type;
  if (const char* ct = std::getenv("COLORTERM");
      ct != nullptr && (std::strcmp(ct, "truecolor") == 0 || std::strcmp(ct, "24bit") == 0)) {
    std::string base = type;
    for (const char* suffix : {"-256color", "-88color", "-16color", "-color"}) {
      const size_t n = std::strlen(suffix);
      if (base.size() > n && base.compare(base.size() - n, n, suffix) == 0) {
        base.resize(base.size() - n);
        break;
      }
    }
    if (base.find("-direct") == std::string::npos && TerminfoExists((base + "-direct").c_str())) {
      direct_type = base + "-direct";
      type = direct_type.c_str();
    }
  }
  pr.screen = pr.out && pr.in ? newterm(type, pr.out, pr.in) : nullptr;
  if (pr.screen == nullptr || !UsableCapability("cup")) {
    if (pr.screen != nullptr) {
      endwin();
      delscreen(pr.screen);
      pr.screen = nullptr;
    }
    if (pr.out) std::fclose(pr.out); else close(out_fd);
    if (pr.in) std::fclose(pr.in); else close(in_fd);
    pr.out = pr.in = nullptr;
    pr.tty_fd = -1;
    return false;
  }
  set_term(pr.screen);
  set_escdelay(25);
  pr.curses_input = in_tty;
  if (in_tty) raw(); else cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, in_tty ? TRUE : FALSE);
  scrollok(stdscr, FALSE);
  pr.alternate_screen = UsableCapability("smcup");
  pr.mode = ColourMode::kMono;
  if (has_colors() && start_color() == OK) {
    // Pair 0 (what ncurses returns to between updates) is the terminal's
    // own default, which is the shortest to return to; cells always name
    // a pair of their own.
    use_default_colors();
    if (COLORS >= 0x1000000) {
      pr.mode = ColourMode::kDirect;
    } else if (COLORS >= 256) {
      pr.mode = ColourMode::k256;
    } else if (COLORS >= 16) {
      pr.mode = ColourMode::k16;
    } else if (COLORS >= 8) {
      pr.mode = ColourMode::k8;
    }
  }
  pr.style_made.fill(false);
  pr.pairs.clear();
  pr.next_pair = 1;
  pr.emergency_length = 0;
  AppendCap("rmkx");
  AppendCap("sgr0");
  AppendCap("op");
  AppendCap("cnorm");
  AppendCap("rmcup");
  pr.redraw_all = true;
  pr.resized = true;  // check the size on the first Present
  pr.too_small = false;
  pr.rows_shown = kRows;
  pr.shown_visibility = -1;
  pr.next_size_check = Clock::now();
  pr.active = true;
  return true;
}

// The last page as plain text: rows without trailing blanks, no empty rows
// at the end.
std::string PageText(const uint8_t* page) {
  std::string rows[kRows];
  int last = -1;
  for (int y = 0; y < kRows; ++y) {
    int end = 0;
    for (int x = 0; x < kColumns; ++x) {
      const uint8_t ch = page[y * 160 + x * 2];
      if (ch != 0 && ch != ' ' && ch != 0xFF) end = x + 1;
    }
    for (int x = 0; x < end; ++x) {
      char u[4];
      const size_t n = machine::cp437::ToUtf8(page[y * 160 + x * 2], u);
      rows[y].append(u, n);
    }
    if (end > 0) last = y;
  }
  std::string text;
  for (int y = 0; y <= last; ++y) text += rows[y] + "\n";
  return text;
}

bool HasText(const uint8_t* page) {
  for (size_t i = 0; i < kPageBytes; i += 2) {
    if (page[i] != 0 && page[i] != ' ' && page[i] != 0xFF) return true;
  }
  return false;
}

void KeepText() {
  const uint8_t* page = VideoMemory();
  if (!HasText(page)) return;
  std::memcpy(pr.kept.data(), page, kPageBytes);
  pr.kept_any = true;
}

int PutOut(int c) { return std::fputc(c, pr.out); }

// The end of the presenter's thread: the last frame drawn, the terminal
// given back as it was, the last page's text left on it.
void EndCurses() {
  Draw();
  endwin();
  if (!pr.alternate_screen) {
    // The page is still on the terminal: clear it before writing its text.
    const char* clear = tigetstr("clear");
    if (clear != nullptr && clear != reinterpret_cast<char*>(-1)) tputs(clear, LINES, PutOut);
  }
  std::fputs(pr.final_text.c_str(), pr.out);
  std::fflush(pr.out);
  delscreen(pr.screen);
  pr.screen = nullptr;
  if (pr.tty_saved) tcsetattr(pr.tty_fd, TCSANOW, &pr.saved_tty);
}

void PresenterLoop() {
  using Job = Presenter::Job;
  bool input_gone = false;  // the terminal hung up: no key will come
  for (;;) {
    pollfd fds[2] = {{pr.wake_fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    // Resizes and the size check are noticed between waits.
    poll(fds, pr.curses_input && !input_gone ? 2 : 1, 100);
    if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) input_gone = true;
    if (fds[0].revents & POLLIN) {
      uint64_t n;
      ssize_t r = read(pr.wake_fd, &n, sizeof n);
      (void)r;
    }
    pr.busy = true;
    if (pr.halted) {
      pr.busy = false;
      break;
    }
    uint64_t generation;
    bool stop;
    Job job;
    {
      std::lock_guard<std::mutex> lock(pr.mutex);
      if (pr.posted_generation != pr.drawn_generation) pr.current = pr.posted;
      generation = pr.posted_generation;
      stop = pr.stopping;
      job = pr.job;
    }
    if (job == Job::kGiveBack) {
      if (!stop) {
        endwin();
        std::fflush(pr.out);
      }
      {
        std::lock_guard<std::mutex> lock(pr.mutex);
        if (pr.job == Job::kGiveBack) pr.job = Job::kGivenBack;
        job = pr.job;
      }
      pr.drawn.notify_all();
    }
    if (job == Job::kGivenBack && !stop) {
      // The terminal is the shell's: no drawing, no keys.
      pr.busy = false;
      continue;
    }
    if (job == Job::kTakeBack) {
      {
        std::lock_guard<std::mutex> lock(pr.mutex);
        if (pr.job == Job::kTakeBack) pr.job = Job::kRunning;
      }
      // What the terminal shows now is the shell's: repaint all (the next
      // update also sets the program's modes and its screen again).
      flushinp();
      pr.redraw_all = true;
      pr.shown_visibility = -1;
      clearok(curscr, TRUE);
    }
    if (pr.curses_input) machine::terminal::CursesInputRead();
    Draw();
    if (stop) EndCurses();
    pr.busy = false;
    {
      std::lock_guard<std::mutex> lock(pr.mutex);
      pr.drawn_generation = generation;
    }
    pr.drawn.notify_all();
    if (stop) break;
  }
}

void StopCurses() {
  if (!pr.active) return;
  Post();
  {
    std::lock_guard<std::mutex> lock(pr.mutex);
    pr.final_text = PageText(HasText(VideoMemory()) || !pr.kept_any ? VideoMemory() : pr.kept.data());
    pr.stopping = true;
  }
  WakeThread();
  pr.thread.join();
  if (pr.curses_input) machine::terminal::CursesInputClose();
  std::fclose(pr.out);
  std::fclose(pr.in);
  pr.out = pr.in = nullptr;
  pr.tty_fd = -1;
  int wake_fd;
  {
    std::lock_guard<std::mutex> lock(pr.mutex);
    wake_fd = pr.wake_fd;
    pr.wake_fd = -1;
  }
  close(wake_fd);
  pr.active = false;
  setlocale(LC_CTYPE, saved_locale.c_str());
}

}  // namespace

namespace machine::terminal {

bool CursesActive() { return pr.active; }

void ScreenResized() { pr.resized = true; }

bool PresenterStart(bool in_tty) {
  if (!StartCurses(in_tty)) return false;
  pr.wake_fd = eventfd(0, EFD_CLOEXEC);
  pr.posted_any = false;
  pr.kept_any = false;
  pr.posted_generation = pr.drawn_generation = 0;
  pr.stopping = false;
  pr.job = Presenter::Job::kRunning;
  pr.halted = false;
  pr.current = Frame{};
  std::memcpy(pr.current.page.data(), VideoMemory(), kPageBytes);
  pr.current.cursor = Cursor();
  if (in_tty) CursesInputOpen();
  pr.thread = std::thread(PresenterLoop);
  return true;
}

void PresenterShow() {
  if (pr.active) Post();
}

bool PresenterCanPosition(std::string* why) {
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == 0) {
    *why = "TERM is not set, and the screen needs to position the cursor";
    return false;
  }
  bool can = std::strcmp(term, "dumb") != 0;
  if (can && TerminfoExists(term)) {
    // (An unknown type is shown as an xterm, which can.)
    TERMINAL* saved = cur_term;
    int err = 0;
    if (setupterm(term, STDOUT_FILENO, &err) == OK) {
      can = UsableCapability("cup");
      TERMINAL* probe = cur_term;
      set_curterm(saved);
      del_curterm(probe);
    }
  }
  if (!can) {
    *why = std::string("TERM=") + term + " cannot position the cursor, which the screen needs";
  }
  return can;
}

void PresenterPageWritten() {
  if (pr.active) KeepText();
}

void PresenterSync() {
  if (!pr.active) return;
  Post();
  std::unique_lock<std::mutex> lock(pr.mutex);
  pr.drawn.wait(lock, [] { return pr.drawn_generation == pr.posted_generation; });
}

void PresenterStop() { StopCurses(); }

bool PresenterGiveBack() {
  std::unique_lock<std::mutex> lock(pr.mutex);
  if (pr.wake_fd < 0 || pr.stopping) return false;
  pr.job = Presenter::Job::kGiveBack;
  WakeThread();
  // At most 0.2 s: a terminal that does not read holds the thread in its
  // write.
  pr.drawn.wait_for(lock, std::chrono::milliseconds(200), [] { return pr.job == Presenter::Job::kGivenBack; });
  return true;
}

void PresenterTakeBack() {
  std::lock_guard<std::mutex> lock(pr.mutex);
  if (pr.wake_fd < 0) return;
  pr.job = Presenter::Job::kTakeBack;
  WakeThread();
}

void PresenterEmergencyRestore() {
  if (pr.active && pr.tty_fd >= 0) {
    // Lets an update under way end (for at most 0.2 s: the terminal may not
    // be reading) and keeps the thread from starting another.
    pr.halted = true;
    for (int i = 0; i < 200 && pr.busy; ++i) {
      const timespec ms{0, 1000000};
      nanosleep(&ms, nullptr);
    }
    // Only when the terminal takes them at once: one that does not read
    // must not hold up the way out.
    pollfd p{pr.tty_fd, POLLOUT, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & POLLOUT)) {
      ssize_t r = write(pr.tty_fd, pr.emergency, pr.emergency_length);
      (void)r;
    }
    if (pr.tty_saved) tcsetattr(pr.tty_fd, TCSANOW, &pr.saved_tty);
  }
}

}  // namespace machine::terminal
