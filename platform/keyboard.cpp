// Keyboard of the virtual PC: the console services kbhit, getch,
// ReleaseTimeSlice and delay, and the keyboard buffer they read.
//
// Codes. getch() gives an ordinary key as its character code and an extended
// key as two calls, 0 and then the key's extended (scan) code, as the PC's
// console does. Enter is 0x0D (also for a line feed from a stream), Backspace
// 0x08 (the terminal's DEL 0x7F or ^H), Tab 0x09, Esc 0x1B, Ctrl+letter its
// control code, Ctrl+@ (NUL) the extended code 03. Ctrl-C (0x03) is no key:
// it is a Ctrl-Break (machine::RequestBreak(SIGINT)). Characters typed as
// UTF-8 arrive as their code page 437 code (or not at all when the code page
// lacks them).
//
// Extended codes: F1-F10 3B-44, F11 85, F12 86; Shift+F1..F10 54-5D, F11 87,
// F12 88; Ctrl+F1..F10 5E-67, F11 89, F12 8A; Alt+F1..F10 68-71, F11 8B,
// F12 8C. Up 48, Down 50, Left 4B, Right 4D, Home 47, End 4F, PgUp 49,
// PgDn 51, Ins 52, Del 53 (the same with Shift); with Ctrl: Up 8D, Down 91,
// Left 73, Right 74, Home 77, End 75, PgUp 84, PgDn 76, Ins 92, Del 93; with
// Alt: Up 98, Down A0, Left 9B, Right 9D, Home 97, End 9F, PgUp 99, PgDn A1,
// Ins A2, Del A3. Shift+Tab 0F. Alt+letter the letter's scan code (Alt+Q 10
// .. Alt+P 19, Alt+A 1E .. Alt+L 26, Alt+Z 2C .. Alt+M 32), Alt+1..9, 0
// 78-81, Alt+- 82, Alt+= 83, Alt+[ ] ; ' ` \ , . / 1A 1B 27 28 29 2B 33 34 35,
// Alt+Enter 1C, Alt+Backspace 0E, Alt+Tab A5. With several modifiers Alt
// counts before Ctrl before Shift.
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
//
// Sources. On a terminal that the presenter owns, ncurses reads the keys (raw
// mode, so ^Z and ^\ are keys too). When standard input is a pipe or a file,
// or a terminal while standard output is not, its bytes are decoded here with
// the same forms (a terminal is put into raw mode for it). In-process use
// (no terminal) has no input but the keys queued with machine::QueueKeys().
//
// End of input. When the input has ended (or, in-process, nothing is queued),
// no key will ever come: kbhit() is 0, ReleaseTimeSlice() waits its time, and
// getch() returns Esc (0x1B) at once, the key that closes every dialog, so a
// script that ends early leaves the program idle in its main loop instead of
// stuck in a dialog.
//
// Waits (getch, ReleaseTimeSlice, delay) give up the processor
// (machine::IdleScope) and are cut short by a pending break, which runs at the
// interruptible point that follows. Every service first brings the screen up
// to date (Present).
// curses.h declares a getch of its own; the console's is the one of pc.h.
#define NCURSES_NOMACROS
#define getch curses_getch
#include <curses.h>
#undef getch
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/cpu.h"
#include "platform/keydecode.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/term_internal.h"
#include "platform/terminal.h"

namespace {

using Clock = std::chrono::steady_clock;
using machine::keys::Key;

enum class Source { kNone, kCurses, kStream };

std::mutex key_mutex;
std::deque<uint8_t> key_buffer;

Source source = Source::kNone;
int in_fd = -1;
bool in_eof = false;

// Raw mode of a terminal on standard input read by the decoder.
struct termios saved_termios;
volatile sig_atomic_t termios_saved = 0;

// Bytes read from a stream and not yet decoded; when they begin an escape
// sequence, the time after which they are taken as they are.
uint8_t pending[256];
size_t pending_n = 0;
Clock::time_point pending_deadline;
constexpr auto kEscapeDelay = std::chrono::milliseconds(25);

// ncurses key codes and the keys they stand for.
std::unordered_map<int, std::pair<Key, unsigned>> curses_keys;
constexpr int kPrivateKeyBase = 0x4000;

void Push(uint8_t c) {
  std::lock_guard<std::mutex> lock(key_mutex);
  key_buffer.push_back(c);
}
void PushExtended(uint8_t code) {
  if (code == 0) return;
  std::lock_guard<std::mutex> lock(key_mutex);
  key_buffer.push_back(0);
  key_buffer.push_back(code);
}
bool HaveKey() {
  std::lock_guard<std::mutex> lock(key_mutex);
  return !key_buffer.empty();
}

bool BreakPending() {
  const int fd = machine::BreakFd();
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// ---- stream input ------------------------------------------------------------

void DecodePending(bool complete) {
  size_t at = 0;
  while (at < pending_n) {
    const machine::keys::Decoded d = machine::keys::Decode(pending + at, pending_n - at, complete);
    if (d.consumed == 0) break;
    at += d.consumed;
    if (d.brk) machine::RequestBreak(SIGINT);
    if (d.count == 1) Push(d.codes[0]);
    if (d.count == 2) PushExtended(d.codes[1]);
  }
  std::memmove(pending, pending + at, pending_n - at);
  pending_n -= at;
  if (pending_n > 0 && at > 0) pending_deadline = Clock::now() + kEscapeDelay;
}

// Reads what standard input has ready (without waiting, one buffer at a
// time, so an endless stream cannot hold the program up) and decodes it.
void ReadStream() {
  pollfd p{in_fd, POLLIN, 0};
  if (!in_eof && poll(&p, 1, 0) > 0) {
    if (pending_n == sizeof pending) DecodePending(true);
    const ssize_t r = read(in_fd, pending + pending_n, sizeof pending - pending_n);
    if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) {
      in_eof = true;
    } else if (r > 0) {
      const bool was_empty = pending_n == 0;
      pending_n += static_cast<size_t>(r);
      if (was_empty) pending_deadline = Clock::now() + kEscapeDelay;
      DecodePending(false);
    }
  }
  if (pending_n > 0 && (in_eof || Clock::now() >= pending_deadline)) DecodePending(true);
}

// ---- ncurses input -------------------------------------------------------------

void HandleCursesCode(int c);

// KEY_RESIZE events seen; a wait ends on one so that the screen is redrawn.
unsigned resizes = 0;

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
    const machine::keys::Decoded d = machine::keys::Decode(b, n, true);
    if (d.count == 1) Push(d.codes[0]);
    return;
  }
  const uint8_t byte = static_cast<uint8_t>(c);
  if (byte == 0x00) {
    PushExtended(0x03);  // Ctrl+@: the PC's extended 03, never a lone 0
  } else if (byte == 0x03) {
    machine::RequestBreak(SIGINT);
  } else if (byte == 0x7F) {
    Push(0x08);
  } else if (byte == 0x0A) {
    Push(0x0D);
  } else {
    Push(byte);
  }
}

void HandleCursesCode(int c) {
  if (c == ERR) return;
  if (c == KEY_RESIZE) {
    ++resizes;
    machine::terminal::ScreenResized();
    return;
  }
  if (c == 0x1B) {
    const int next = wgetch(stdscr);  // what came within the escape delay
    if (next == ERR) {
      Push(0x1B);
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
        if (more > 0xFF) {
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
        if (d.count == 1) HandleByte(d.codes[0]);
        if (d.count == 2) PushExtended(d.codes[1]);
      }
      return;
    }
    if (next < 0x100 && next != 0x1B) {
      const uint8_t alt = machine::keys::AltCode(static_cast<uint8_t>(next));
      if (alt != 0) {
        PushExtended(alt);
        return;
      }
    } else if (auto it = curses_keys.find(next); it != curses_keys.end()) {
      const uint8_t code = machine::keys::ExtendedCode(it->second.first, it->second.second | machine::keys::kAlt);
      if (code != 0) {
        PushExtended(code);
        return;
      }
    }
    Push(0x1B);
    HandleCursesCode(next);
    return;
  }
  if (c < 0x100) {
    HandleByte(c);
    return;
  }
  if (c == KEY_BACKSPACE) {
    Push(0x08);
  } else if (c == KEY_ENTER) {
    Push(0x0D);
  } else if (auto it = curses_keys.find(c); it != curses_keys.end()) {
    PushExtended(machine::keys::ExtendedCode(it->second.first, it->second.second));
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

// Every form of keyboard.cpp's list, for define_key.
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

// ---- common --------------------------------------------------------------------

// Takes in what the input has ready.
void Poll() {
  if (source == Source::kCurses) {
    machine::IdleScope idle;
    ReadCurses();
  } else if (source == Source::kStream) {
    ReadStream();
  }
}

bool InputCanComeAgain() {
  return source == Source::kCurses || (source == Source::kStream && !in_eof);
}

// Waits until input is ready, a break is pending or `timeout_us` have passed
// (negative: no limit), then takes the input in.
void Wait(long long timeout_us) {
  {
    machine::IdleScope idle;
    const auto until = timeout_us < 0 ? Clock::time_point::max()
                                      : Clock::now() + std::chrono::microseconds(timeout_us);
    for (;;) {
      pollfd fds[2];
      nfds_t n = 0;
      const int bfd = machine::BreakFd();
      if (bfd >= 0) fds[n++] = {bfd, POLLIN, 0};
      const bool input = InputCanComeAgain() && in_fd >= 0;
      if (input) fds[n++] = {in_fd, POLLIN, 0};
      auto slice = std::chrono::microseconds(100000);  // resizes are noticed between slices
      const auto now = Clock::now();
      if (until != Clock::time_point::max()) {
        if (now >= until) break;
        slice = std::min(slice, std::chrono::duration_cast<std::chrono::microseconds>(until - now));
      }
      if (source == Source::kStream && pending_n > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(pending_deadline - now);
        slice = std::min(slice, std::max(left, std::chrono::microseconds(0)));
      }
      timespec ts{static_cast<time_t>(slice.count() / 1000000), static_cast<long>(slice.count() % 1000000) * 1000};
      const int r = ppoll(fds, n, &ts, nullptr);
      if (r < 0 && errno != EINTR) break;
      bool ready = false;
      for (nfds_t i = 0; i < n; ++i) ready = ready || (fds[i].revents != 0);
      if (source == Source::kCurses) {
        const unsigned resizes_before = resizes;
        ReadCurses();
        if (HaveKey() || resizes != resizes_before) break;
      } else if (source == Source::kStream) {
        ReadStream();
        if (HaveKey() || (in_eof && timeout_us < 0)) break;
      }
      if (ready && bfd >= 0 && (fds[0].revents & POLLIN)) break;
      if (timeout_us < 0 && !InputCanComeAgain() && bfd < 0) break;
    }
  }
}

}  // namespace

namespace machine {

void QueueKeys(const std::vector<uint8_t>& codes) {
  std::lock_guard<std::mutex> lock(key_mutex);
  key_buffer.insert(key_buffer.end(), codes.begin(), codes.end());
}

namespace terminal {

void KeyboardOpen(bool read_stdin, bool curses) {
  pending_n = 0;
  in_eof = false;
  in_fd = -1;
  source = Source::kNone;
  if (curses) {
    source = Source::kCurses;
    in_fd = STDIN_FILENO;
    BuildCursesKeys();
    return;
  }
  if (!read_stdin) return;
  source = Source::kStream;
  in_fd = STDIN_FILENO;
  if (isatty(in_fd) && tcgetattr(in_fd, &saved_termios) == 0) {
    struct termios raw = saved_termios;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(in_fd, TCSANOW, &raw) == 0) termios_saved = 1;
  }
}

void KeyboardClose() {
  if (termios_saved) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
    termios_saved = 0;
  }
  curses_keys.clear();
  {
    std::lock_guard<std::mutex> lock(key_mutex);
    key_buffer.clear();  // keys left unread do not reach the next boot
  }
  source = Source::kNone;
  in_fd = -1;
  pending_n = 0;
}

void KeyboardEmergencyRestore() {
  if (termios_saved) tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
}

}  // namespace terminal
}  // namespace machine

int kbhit() {
  machine::InterruptPoint();
  machine::terminal::Present();
  if (!HaveKey()) Poll();
  return HaveKey() ? 1 : 0;
}

int getch() {
  machine::InterruptPoint();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(key_mutex);
      if (!key_buffer.empty()) {
        const uint8_t c = key_buffer.front();
        key_buffer.pop_front();
        return c;
      }
    }
    machine::terminal::Present();
    Poll();
    if (HaveKey()) continue;
    if (!InputCanComeAgain()) return 0x1B;
    Wait(-1);
    if (!HaveKey() && BreakPending()) {
      machine::InterruptPoint();
      if (!HaveKey()) return 0x1B;
    }
  }
}

void ReleaseTimeSlice(unsigned microseconds) {
  machine::InterruptPoint();
  machine::terminal::Present();
  Poll();
  if (HaveKey()) return;
  Wait(microseconds);
  machine::InterruptPoint();
}

void delay(unsigned ms) {
  machine::InterruptPoint();
  machine::terminal::Present();
  {
    machine::IdleScope idle;
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const auto now = Clock::now();
      if (now >= until) break;
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - now);
      timespec ts{static_cast<time_t>(left.count() / 1000000), static_cast<long>(left.count() % 1000000) * 1000};
      pollfd p{machine::BreakFd(), POLLIN, 0};
      const int r = ppoll(&p, p.fd >= 0 ? 1 : 0, &ts, nullptr);
      if (r > 0) break;  // a break is pending
      if (r < 0 && errno != EINTR) break;
    }
  }
  machine::InterruptPoint();
}
