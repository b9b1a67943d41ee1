// ncurses on standard output's terminal: opened for the presenter, closed at
// the end, and the escape strings the crash path writes.
//
// The terminal type is TERM's. A TERM with no terminfo entry here is almost
// always an xterm-compatible emulator (kitty, alacritty, foot, ...), shown
// with xterm's description rather than not at all; a terminal that says it
// shows 24-bit colour (COLORTERM=truecolor or 24bit) while its entry knows
// only 256 colours is driven with the direct-colour variant of its entry
// where there is one (xterm-direct, vte-direct, kitty-direct, ...; the same
// keys). A type without cursor addressing (cup) is refused, as is "dumb".
// The terminal is used in raw mode when ncurses reads its keys (cbreak
// otherwise), without echo, on its alternate screen where it has one; the
// colour mode follows the number of colours the entry gives. The locale's
// character type is UTF-8 while the terminal is open.
// curses.h declares a getch of its own; the console's is the one of pc.h.
#define NCURSES_NOMACROS
#define getch curses_getch
#include <curses.h>
#undef getch
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <term.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/terminal/curses_screen.h"

// term.h defines macros named after terminfo capabilities.
#undef lines
#undef columns

namespace machine::terminal::curses {

Terminal term;

namespace {

void UseUtf8Locale() {
  const char* old = setlocale(LC_CTYPE, nullptr);
  term.saved_locale = old != nullptr ? old : "C";
  setlocale(LC_CTYPE, "");
  const char* cs = nl_langinfo(CODESET);
  if (cs != nullptr && std::strcmp(cs, "UTF-8") == 0) return;
  if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr) setlocale(LC_CTYPE, "C.utf8");
}

// The terminfo type to drive the terminal of TERM `term_name` with.
std::string ChooseType(const char* term_name) {
  // (Looked up first: a newterm that fails keeps memory of its own.)
  std::string type = term_name;
  for (const char* fallback : {"xterm-256color", "xterm"}) {
    if (TerminfoExists(type.c_str())) break;
    type = fallback;
  }
  const char* ct = std::getenv("COLORTERM");
  if (ct == nullptr || (std::strcmp(ct, "truecolor") != 0 && std::strcmp(ct, "24bit") != 0)) return type;
  std::string base = type;
  for (const char* suffix : {"-256color", "-88color", "-16color", "-color"}) {
    const size_t n = std::strlen(suffix);
    if (base.size() > n && base.compare(base.size() - n, n, suffix) == 0) {
      base.resize(base.size() - n);
      break;
    }
  }
  if (base.find("-direct") == std::string::npos && TerminfoExists((base + "-direct").c_str())) return base + "-direct";
  return type;
}

// Copies of standard output (and of the input ncurses reads) as streams
// for newterm; false, with nothing open, when they cannot be made.
bool OpenStreams(bool in_tty) {
  const int out_fd = dup(STDOUT_FILENO);
  const int in_fd = dup(in_tty ? STDIN_FILENO : STDOUT_FILENO);
  if (out_fd < 0 || in_fd < 0) {
    if (out_fd >= 0) close(out_fd);
    if (in_fd >= 0) close(in_fd);
    return false;
  }
  term.tty_fd = out_fd;
  term.tty_saved = tcgetattr(out_fd, &term.saved_tty) == 0;
  term.out = fdopen(out_fd, "w");
  term.in = fdopen(in_fd, "r");
  if (term.out == nullptr) close(out_fd);
  if (term.in == nullptr) close(in_fd);
  return true;
}

void CloseStreams() {
  if (term.out) std::fclose(term.out);
  if (term.in) std::fclose(term.in);
  term.out = term.in = nullptr;
  term.tty_fd = -1;
}

void SetModes(bool in_tty) {
  set_term(term.screen);
  set_escdelay(25);
  term.input = in_tty;
  if (in_tty) raw(); else cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, in_tty ? TRUE : FALSE);
  scrollok(stdscr, FALSE);
  term.alternate_screen = UsableCapability("smcup");
}

ColourMode ChooseColourMode() {
  if (!has_colors() || start_color() != OK) return ColourMode::kMono;
  // Pair 0 (what ncurses returns to between updates) is the terminal's own
  // default, which is the shortest to return to; cells always name a pair
  // of their own.
  use_default_colors();
  if (COLORS >= 0x1000000) return ColourMode::kDirect;
  if (COLORS >= 256) return ColourMode::k256;
  if (COLORS >= 16) return ColourMode::k16;
  if (COLORS >= 8) return ColourMode::k8;
  return ColourMode::kMono;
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
  if (term.emergency_length + n >= sizeof term.emergency) return;
  std::memcpy(term.emergency + term.emergency_length, bytes.data(), n);
  term.emergency_length += n;
}

int PutOut(int c) { return std::fputc(c, term.out); }

}  // namespace

bool UsableCapability(const char* name) {
  const char* s = tigetstr(name);
  return s != nullptr && s != reinterpret_cast<char*>(-1) && *s != 0;
}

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

bool Open(bool in_tty) {
  const char* term_name = std::getenv("TERM");
  if (term_name == nullptr || *term_name == 0 || std::strcmp(term_name, "dumb") == 0) return false;
  UseUtf8Locale();
  if (!OpenStreams(in_tty)) return false;
  set_escdelay(25);
  term.type = ChooseType(term_name);
  term.screen = term.out && term.in ? newterm(term.type.c_str(), term.out, term.in) : nullptr;
  if (term.screen == nullptr || !UsableCapability("cup")) {
    if (term.screen != nullptr) {
      endwin();
      delscreen(term.screen);
      term.screen = nullptr;
    }
    CloseStreams();
    return false;
  }
  SetModes(in_tty);
  term.mode = ChooseColourMode();
  StylesReset(term.mode);
  term.emergency_length = 0;
  for (const char* cap : {"rmkx", "sgr0", "op", "cnorm", "rmcup"}) AppendCap(cap);
  DrawReset();
  return true;
}

void End(const std::string& text) {
  endwin();
  if (!term.alternate_screen) {
    // The page is still on the terminal: clear it before writing its text.
    const char* clear = tigetstr("clear");
    if (clear != nullptr && clear != reinterpret_cast<char*>(-1)) tputs(clear, LINES, PutOut);
  }
  std::fputs(text.c_str(), term.out);
  std::fflush(term.out);
  delscreen(term.screen);
  term.screen = nullptr;
  if (term.tty_saved) RestoreModes(term.tty_fd, term.saved_tty);
}

void EndGivenBack(const std::string& text) {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &old);  // written even when TOSTOP is set
  std::fputs(text.c_str(), term.out);
  std::fflush(term.out);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  delscreen(term.screen);
  term.screen = nullptr;
}

void Close() {
  CloseStreams();
  setlocale(LC_CTYPE, term.saved_locale.c_str());
}

void EmergencyWrite() {
  // Only when the terminal takes them at once: one that does not read must
  // not hold up the way out.
  pollfd p{term.tty_fd, POLLOUT, 0};
  if (poll(&p, 1, 0) == 1 && (p.revents & POLLOUT)) {
    ssize_t r = write(term.tty_fd, term.emergency, term.emergency_length);
    (void)r;
  }
  if (term.tty_saved) RestoreModes(term.tty_fd, term.saved_tty);
}

}  // namespace machine::terminal::curses

namespace machine::terminal {

bool PresenterCanPosition(std::string* why) {
  const char* term_name = std::getenv("TERM");
  if (term_name == nullptr || *term_name == 0) {
    *why = "TERM is not set, and the screen needs to position the cursor";
    return false;
  }
  bool can = std::strcmp(term_name, "dumb") != 0;
  if (can && curses::TerminfoExists(term_name)) {
    // (An unknown type is shown as an xterm, which can.)
    TERMINAL* saved = cur_term;
    int err = 0;
    if (setupterm(term_name, STDOUT_FILENO, &err) == OK) {
      can = curses::UsableCapability("cup");
      TERMINAL* probe = cur_term;
      set_curterm(saved);
      del_curterm(probe);
    }
  }
  if (!can) *why = std::string("TERM=") + term_name + " cannot position the cursor, which the screen needs";
  return can;
}

}  // namespace machine::terminal
