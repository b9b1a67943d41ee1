// --export (export.h). The program's standard output goes to an unnamed
// temporary file while it runs; the progress line is written to the standard
// output that was there, when it is a terminal, from the fast clock's ticks
// (at most four times a second of real time), as "\rExporting NAME  45%
// 4:48.0". It never holds the export up: it goes to the terminal through a
// file description of its own that does not block, and a line the terminal
// does not take at once (output stopped by Ctrl-S, a slow terminal) is
// dropped, as the next one says more. The final line: "NAME: 10:41.3 of song
// time, 123456 bytes", also when nobody reads it any more (standard output
// closed: the file is whole, status 0). The song time of the file is the
// machine's time at the end of the run, from the boot, which the file's
// times count from.
//
// A failed export says one line: the output's own (a file that could not be
// written, under the name asked for) or the program's last, its reason; the
// rest of what the program said is dropped. An export ended by a signal says
// so in one line on standard error. No way out but SIGKILL leaves the
// temporary file: an orderly end after a break removes it, and so do the
// forced end of the signal thread, a crash signal and exit(), from
// EmergencyAbandon; a file left by SIGKILL is removed by the next save or
// export beside it (CreateSaveTemp). Lines for a terminal in these ends are
// written without blocking too.
#include "platform/export.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>

#include "platform/pc/clock.h"
#include "platform/pc/devices.h"
#include "platform/files/dosfile.h"
#include "platform/files/write_all.h"

namespace machine::exporting {
namespace {

std::string out_path, target_path, temp_path;
// The same, for the ends that may not allocate.
char temp_c[PATH_MAX] = "";
char out_c[PATH_MAX] = "";
char program_c[64] = "qvx";
// The temporary file exists and is neither renamed nor removed yet.
std::atomic<bool> pending{false};
int saved_stdout = -1;
int capture_fd = -1;
// Non-blocking file descriptions of the terminal (or pipe) on standard
// output (for the progress line) and standard error; -1 for none.
std::atomic<int> quick_out{-1};
std::atomic<int> quick_err{-1};
std::atomic<bool> progress_shown{false};
Progress progress_of = nullptr;
uint64_t last_shown_ns = 0;
unsigned ticks_since_check = 0;
uint64_t end_song_ns = 0;

bool EndsWith(const std::string& s, const char* ext) {
  const size_t n = std::strlen(ext);
  return s.size() > n && strcasecmp(s.c_str() + s.size() - n, ext) == 0;
}

std::string SongTime(uint64_t ns) {
  const uint64_t tenths = ns / 100000000;
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02llu.%llu", static_cast<unsigned long long>(tenths / 600),
                static_cast<unsigned long long>(tenths / 10 % 60), static_cast<unsigned long long>(tenths % 10));
  return text;
}

void Copy(char* to, size_t size, const std::string& from) { std::snprintf(to, size, "%s", from.c_str()); }

// A file description of its own, that does not block, for the terminal or
// pipe `fd` stands for; -1 for anything else (a file never holds a write up)
// or when it cannot be had.
int OpenQuick(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) return -1;
  char name[32];
  std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
  return open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// Writes what `fd` takes at once and drops the rest. Async-signal-safe.
void WriteQuick(int fd, const char* p, size_t n) {
  while (fd >= 0 && n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// A line for standard error: through the quick description where there is
// one, else straight (a file). Async-signal-safe.
void SayQuick(const char* text) {
  const size_t n = std::strlen(text);
  const int fd = quick_err;
  WriteQuick(fd >= 0 ? fd : STDERR_FILENO, text, n);
}

void WriteOut(const std::string& text) {
  (void)WriteAll(saved_stdout >= 0 ? saved_stdout : STDOUT_FILENO, text.data(), text.size());
}

// After every tick of the fast clock.
void OnTick() {
  if (++ticks_since_check < 64) return;
  ticks_since_check = 0;
  const uint64_t now = MonotonicNs();
  if (last_shown_ns != 0 && now - last_shown_ns < 250000000) return;
  last_shown_ns = now;
  double done = progress_of != nullptr ? progress_of() : 0.0;
  if (done < 0) done = 0;
  if (done > 1) done = 1;
  char text[64];
  std::snprintf(text, sizeof text, "  %3d%%  ", static_cast<int>(done * 100));
  const std::string line = "\rExporting " + out_path + text + SongTime(ClockNs()) + "  ";
  WriteQuick(quick_out, line.data(), line.size());
  progress_shown = true;
}

void RestoreStdout() {
  std::fflush(stdout);
  if (saved_stdout >= 0) {
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
    saved_stdout = -1;
  }
}

// The last line the program wrote (its reason, when it failed), from the
// end of what was kept aside.
std::string LastLine() {
  if (capture_fd < 0) return "";
  const off_t size = lseek(capture_fd, 0, SEEK_END);
  const off_t from = size > 4096 ? size - 4096 : 0;
  char buf[4096];
  const ssize_t n = pread(capture_fd, buf, sizeof buf, from);
  if (n <= 0) return "";
  std::string text(buf, static_cast<size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const size_t cut = text.find_last_of("\r\n");
  return cut == std::string::npos ? text : text.substr(cut + 1);
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    case SIGXFSZ: return "SIGXFSZ";
    default: return "a signal";
  }
}

void Append(char* to, size_t size, const char* text) {
  size_t at = std::strlen(to);
  while (*text != 0 && at + 1 < size) to[at++] = *text++;
  to[at] = 0;
}

}  // namespace

bool Prepare(const std::string& path, const char* program, Options* options, std::string* error) {
  std::string kind;
  if (EndsWith(path, ".mid") || EndsWith(path, ".midi")) {
    kind = "smf:";
  } else if (EndsWith(path, ".wav")) {
    kind = "wav:";
  } else {
    *error = "--export wants a file name ending in .mid or .wav, not \"" + path + "\"";
    return false;
  }
  char target[4096];
  if (SaveTarget(path.c_str(), target, sizeof target) == 0 || MayReplace(target) == 0) {
    *error = "cannot write " + path + ": " + FileError();
    return false;
  }
  char temp[4096];
  std::FILE* f = CreateSaveTemp(target, temp, sizeof temp);
  if (f == nullptr) {
    *error = "cannot write " + path + ": " + FileError();
    return false;
  }
  std::fclose(f);
  out_path = path;
  target_path = target;
  temp_path = temp;
  Copy(temp_c, sizeof temp_c, temp_path);
  Copy(out_c, sizeof out_c, out_path);
  Copy(program_c, sizeof program_c, program);
  quick_err = OpenQuick(STDERR_FILENO);
  pending = true;  // after what the forced ends read
  // The file is whole whether or not anybody still reads the final line.
  signal(SIGPIPE, SIG_IGN);
  options->midi_out = midi::Spec(kind.c_str(), temp_path);
  options->clock = ClockKind::kFast;
  options->terminal = false;
  return true;
}

void Begin(Progress progress) {
  progress_of = progress;
  std::fflush(stdout);
  char name[] = "/tmp/qvxexport-XXXXXX";
  capture_fd = mkstemp(name);
  if (capture_fd >= 0) {
    unlink(name);
    saved_stdout = dup(STDOUT_FILENO);
    dup2(capture_fd, STDOUT_FILENO);
  }
  last_shown_ns = 0;  // the first line at once
  const int out = saved_stdout >= 0 ? saved_stdout : STDOUT_FILENO;
  if (isatty(out) == 1) quick_out = OpenQuick(out);
  if (quick_out >= 0) TimerOnFastTick(OnTick);
}

int End(int result, bool output_failed) {
  TimerOnFastTick(nullptr);
  end_song_ns = ClockNs();
  RestoreStdout();
  if (progress_shown) {
    const std::string blank = "\r" + std::string(out_path.size() + 30, ' ') + "\r";
    WriteQuick(quick_out, blank.data(), blank.size());
  }
  int status = result != 0 ? result : (output_failed ? 1 : 0);
  if (status == 0 && std::rename(temp_path.c_str(), target_path.c_str()) != 0) {
    std::fprintf(stderr, "%s: cannot write %s: %s\n", program_c, out_path.c_str(), std::strerror(errno));
    status = 1;
  }
  if (status == 0) {
    pending = false;
    struct stat st {};
    const long long size = stat(out_path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
    WriteOut(out_path + ": " + SongTime(end_song_ns) + " of song time, " + std::to_string(size) + " bytes\n");
  } else {
    pending = false;
    unlink(temp_path.c_str());
    const std::string reason = result != 0 ? LastLine() : "";
    if (!reason.empty()) WriteOut(reason + "\n");
  }
  if (capture_fd >= 0) close(capture_fd);
  capture_fd = -1;
  temp_path.clear();
  return status;
}

std::string Named(std::string text) {
  if (temp_path.empty()) return text;
  for (size_t at = text.find(temp_path); at != std::string::npos; at = text.find(temp_path, at + out_path.size()))
    text.replace(at, temp_path.size(), out_path);
  return text;
}

void Abandon(int sig) {
  if (temp_path.empty()) return;
  TimerOnFastTick(nullptr);
  RestoreStdout();
  EmergencyAbandon(sig);
  temp_path.clear();
}

void EmergencyAbandon(int sig) {
  if (!pending.exchange(false)) return;
  unlink(temp_c);
  if (sig == 0) return;
  if (progress_shown) WriteQuick(quick_out, "\n", 1);
  char line[PATH_MAX + 160] = "";
  Append(line, sizeof line, program_c);
  Append(line, sizeof line, ": the export was stopped by ");
  Append(line, sizeof line, SignalName(sig));
  Append(line, sizeof line, "; ");
  Append(line, sizeof line, out_c);
  Append(line, sizeof line, " not written\n");
  SayQuick(line);
}

}  // namespace machine::exporting
