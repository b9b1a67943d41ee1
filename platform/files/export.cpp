// --export (export.h). The program's standard output goes to an unnamed
// temporary file while it runs; the progress line is written to the standard
// output that was there, when it is a terminal, from the fast clock's ticks
// (at most four times a second of real time), as "\rExporting NAME  45%
// 4:48.0". The final line: "NAME: 10:41.3 of song time, 123456 bytes". The
// song time of the file is the machine's time at the end of the run, from
// the boot, which the file's times count from.
#include "platform/files/export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
int saved_stdout = -1;
int capture_fd = -1;
bool progress_shown = false;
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
  WriteOut("\rExporting " + out_path + text + SongTime(ClockNs()) + "  ");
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

}  // namespace

bool Prepare(const std::string& path, Options* options, std::string* error) {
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
  if (saved_stdout >= 0 && isatty(saved_stdout) == 1) TimerOnFastTick(OnTick);
}

int End(int status) {
  TimerOnFastTick(nullptr);
  end_song_ns = ClockNs();
  RestoreStdout();
  if (progress_shown) WriteOut("\r" + std::string(out_path.size() + 30, ' ') + "\r");
  if (status == 0 && std::rename(temp_path.c_str(), target_path.c_str()) != 0) {
    std::fprintf(stderr, "qvxplay: cannot write %s: %s\n", out_path.c_str(), std::strerror(errno));
    status = 1;
  }
  if (status == 0) {
    struct stat st {};
    const long long size = stat(out_path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
    WriteOut(out_path + ": " + SongTime(end_song_ns) + " of song time, " + std::to_string(size) + " bytes\n");
  } else {
    unlink(temp_path.c_str());
    // What the program said, so the user sees why.
    if (capture_fd >= 0) {
      char buf[4096];
      ssize_t n;
      lseek(capture_fd, 0, SEEK_SET);
      while ((n = read(capture_fd, buf, sizeof buf)) > 0) WriteOut(std::string(buf, static_cast<size_t>(n)));
    }
  }
  if (capture_fd >= 0) close(capture_fd);
  capture_fd = -1;
  return status;
}

std::string Named(std::string text) {
  if (temp_path.empty()) return text;
  for (size_t at = text.find(temp_path); at != std::string::npos; at = text.find(temp_path, at + out_path.size()))
    text.replace(at, temp_path.size(), out_path);
  return text;
}

void Abandon() {
  if (temp_path.empty()) return;
  TimerOnFastTick(nullptr);
  RestoreStdout();
  if (progress_shown) WriteOut("\n");
  unlink(temp_path.c_str());
  temp_path.clear();
}

}  // namespace machine::exporting
