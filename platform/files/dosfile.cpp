// DOS file services: commit file (int 21h AH=68h), a case-insensitive file
// name look-up, whole-file reads that never wait for good, the pieces of a
// safe save, and the machine's int 21h service for the device information of
// the standard handles (AX=4400h).
//
// The DOS file system does not distinguish upper and lower case in names; a
// Linux one does. FindFileNoCase gives the system's code the DOS view of a
// folder where it needs one: an exact match first, else the first entry (in
// byte order of the names, so the result never depends on the order of the
// directory listing) that equals the name when ASCII letters are folded.
// CommitFile is fflush() followed by fsync() of the stream's descriptor.
// ListFiles reads the folder with readdir() and keeps what stat() (following
// links) calls a regular file.
// The names between code page 437 and the host's UTF-8 are dosnames.cpp's.
//
// ReadWholeFile opens with O_NONBLOCK, so that opening a FIFO never waits for
// a writer, and reads what the descriptor gives without a single seek, so a
// pipe (bash's <(...), a FIFO) reads as well as a file. A FIFO that nobody
// has opened for writing reads as ended at once; then poll() waits up to
// 0.5 s for a writer to appear (Linux reports neither data nor hang-up on such
// a FIFO until a writer has come). A FIFO whose writer has not written yet
// (EAGAIN) is waited for without a limit. All waits give the processor up
// (IdleScope) and end early on a break (BreakFd()).
//
// Saves: SaveTarget follows a chain of symbolic links by readlink(), so the
// temporary file goes beside the file at its end and the rename replaces that
// file, not the link. CreateSaveTemp names the temporary file after the
// process (STEM.$$PID): names never run out, and a leftover whose process no
// longer exists (kill(pid, 0) fails with ESRCH) is a killed save's and is
// removed before the new one is made.
//
// Int 21h AX=4400h (IOCTL: get device information), BX = handle 0, 1 or 2:
// DX = 80D3h (a console device) when the handle is the terminal the machine
// presents on, or when the machine runs without a terminal for a test (its
// keys are queued by the test); 0 (a disk file) otherwise. Carry clear. Any
// other handle: carry set, AX = 6 (invalid handle).
#include "platform/files/dosfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pc/bus.h"
#include "platform/pc/cpu.h"
#include "platform/pc/devices.h"

namespace {

constexpr int kWriterWaitMs = 500;
constexpr int kMaxLinks = 40;

char error_text[128] = "";
int error_number = 0;

void SetError(const char* text) {
  std::snprintf(error_text, sizeof error_text, "%s", text);
  error_number = 0;
}
void SetError(int e) {
  SetError(std::strerror(e));
  error_number = e;
}

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c; }

bool EqualNoCase(const char* a, const char* b) {
  for (; *a != 0 && *b != 0; ++a, ++b) {
    if (Fold(*a) != Fold(*b)) return false;
  }
  return *a == 0 && *b == 0;
}

bool Exists(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

int CopyOut(const std::string& s, char* found, int size) {
  if (size <= 0 || s.size() + 1 > static_cast<size_t>(size)) return 0;
  std::memcpy(found, s.c_str(), s.size() + 1);
  return 1;
}

// Waits until `fd` is readable (or hung up): 1; 0 after `timeout_ms` (-1:
// no limit); -1 when a break is pending.
int WaitReadable(int fd, int timeout_ms) {
  machine::IdleScope idle;
  pollfd fds[2] = {{fd, POLLIN, 0}, {machine::BreakFd(), POLLIN, 0}};
  for (;;) {
    if (machine::BreakPending()) return -1;
    const int n = poll(fds, 2, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) return 0;
    if (fds[1].revents != 0) return -1;
    return 1;
  }
}

// A refusal with a phrase of its own or with the host's error number.
template <typename Why>
int Refuse(Why why) {
  SetError(why);
  return 0;
}

template <typename Why>
std::FILE* NoFile(Why why) {
  SetError(why);
  return nullptr;
}

template <typename Why>
long Fail(int fd, Why why) {
  SetError(why);
  if (fd >= 0) close(fd);
  return -1;
}

// The folder part of `path` with its slash ("" for none) and the rest.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool AllDigits(const char* s) {
  if (*s == 0) return false;
  for (; *s != 0; ++s) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

// Removes `folder`STEM.$$PID files whose process has ended.
void RemoveStaleTemps(const std::string& folder, const std::string& stem) {
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return;
  const std::string prefix = stem + ".$$";
  while (struct dirent* e = readdir(dir)) {
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    const char* digits = e->d_name + prefix.size();
    if (!AllDigits(digits) || std::strlen(digits) > 9) continue;
    const pid_t pid = static_cast<pid_t>(std::atol(digits));
    if (pid <= 0 || pid == getpid()) continue;
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;
    unlink((folder + e->d_name).c_str());
  }
  closedir(dir);
}

}  // namespace

int CommitFile(std::FILE* f) {
  if (f == nullptr) return 0;
  if (std::fflush(f) != 0) return 0;
  int fd = fileno(f);
  if (fd < 0) return 0;
  while (fsync(fd) != 0) {
    if (errno != EINTR) return 0;
  }
  return 1;
}

int FindFileNoCase(const char* name, char* found, int size) {
  if (name == nullptr || *name == 0) return 0;
  if (Exists(name)) return CopyOut(name, found, size);

  const char* slash = std::strrchr(name, '/');
  std::string folder = slash ? std::string(name, static_cast<size_t>(slash - name + 1)) : "";
  const char* base = slash ? slash + 1 : name;
  if (*base == 0) return 0;

  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return 0;
  std::string best;
  bool have = false;
  while (struct dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (!EqualNoCase(e->d_name, base)) continue;
    if (!have || std::strcmp(e->d_name, best.c_str()) < 0) {
      best = e->d_name;
      have = true;
    }
  }
  closedir(dir);
  if (!have) return 0;
  return CopyOut(folder + best, found, size);
}

long ReadWholeFile(const char* name, void* buffer, long size) {
  if (name == nullptr || *name == 0) return Fail(-1, ENOENT);
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Fail(-1, errno);
  struct stat st;
  if (fstat(fd, &st) != 0) return Fail(fd, errno);
  if (S_ISDIR(st.st_mode)) return Fail(fd, EISDIR);
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) return Fail(fd, "not a file or pipe");
  const bool pipe = S_ISFIFO(st.st_mode);
  bool writer_seen = !pipe;
  uint8_t* to = static_cast<uint8_t*>(buffer);
  long got = 0;
  while (got < size) {
    const ssize_t n = read(fd, to + got, static_cast<size_t>(size - got));
    if (n > 0) {
      got += n;
      writer_seen = true;
      continue;
    }
    if (n == 0) {
      if (writer_seen) break;
      const int w = WaitReadable(fd, kWriterWaitMs);
      if (w < 0) return Fail(fd, EINTR);
      if (w == 0) return Fail(fd, "no writer on FIFO");
      writer_seen = true;
      continue;
    }
    if (errno == EINTR) {
      if (machine::BreakPending()) return Fail(fd, EINTR);
      continue;
    }
    if (errno == EAGAIN) {
      writer_seen = true;
      if (WaitReadable(fd, -1) < 0) return Fail(fd, EINTR);
      continue;
    }
    return Fail(fd, errno);
  }
  close(fd);
  return got;
}

const char* FileError() { return error_text; }

int FileErrorNumber() { return error_number; }

void ClearFileError() {
  error_text[0] = 0;
  error_number = 0;
}

void NoteFileError() {
  if (errno != 0) SetError(errno);
}

int FileExists(const char* name) { return name != nullptr && *name != 0 && Exists(name) ? 1 : 0; }

int SaveTarget(const char* name, char* target, int size) {
  if (name == nullptr || *name == 0) return Refuse(ENOENT);
  std::string path = name;
  for (int links = 0;; ++links) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (links == kMaxLinks) return Refuse(ELOOP);
    char link[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
    if (n < 0) return Refuse(errno);
    link[n] = 0;
    path = link[0] == '/' ? std::string(link) : FolderOf(path) + link;
  }
  if (!CopyOut(path, target, size)) return Refuse(ENAMETOOLONG);
  return 1;
}

int MayReplace(const char* target) {
  struct stat st;
  if (stat(target, &st) != 0) {
    if (errno == ENOENT) return 1;
    return Refuse(errno);
  }
  if (S_ISDIR(st.st_mode)) return Refuse(EISDIR);
  if (!S_ISREG(st.st_mode)) return Refuse("not a file");
  const int fd = open(target, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Refuse(errno);
  close(fd);
  return 1;
}

std::FILE* CreateSaveTemp(const char* target, char* temp, int size) {
  const std::string path = target;
  const std::string folder = FolderOf(path);
  const std::string base = path.substr(folder.size());
  const size_t dot = base.rfind('.');
  std::string stem = dot == std::string::npos ? base : base.substr(0, dot);
  // Within the longest name the folder takes: a long stem is cut, the same
  // for every process number (".$$" and up to 10 digits), so that a leftover
  // is found, and where no UTF-8 character is split.
  const long name_max = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  const size_t longest = name_max > 0 ? static_cast<size_t>(name_max) : NAME_MAX;
  const size_t suffix_max = 3 + 10;
  if (stem.size() + suffix_max > longest) {
    size_t cut = longest > suffix_max ? longest - suffix_max : 0;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) cut--;
    stem.resize(cut);
  }
  RemoveStaleTemps(folder, stem);
  const std::string name = folder + stem + ".$$" + std::to_string(getpid());
  if (!CopyOut(name, temp, size)) return NoFile(ENAMETOOLONG);
  int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST && unlink(temp) == 0) fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return NoFile(errno);
  struct stat st;
  if (stat(target, &st) == 0 && S_ISREG(st.st_mode)) {
    if (geteuid() == 0 && fchown(fd, st.st_uid, st.st_gid) != 0) {
      // Keeping the owner is a courtesy; the file is written all the same.
    }
    if (fchmod(fd, st.st_mode & 07777) != 0) {
      const int e = errno;
      close(fd);
      unlink(temp);
      return NoFile(e);
    }
  }
  std::FILE* f = fdopen(fd, "wb");
  if (f == nullptr) {
    const int e = errno;
    close(fd);
    unlink(temp);
    return NoFile(e);
  }
  return f;
}

int ListFiles(const char* folder, const char* extension, char* names, int size) {
  const std::string dir = folder == nullptr ? std::string() : std::string(folder);
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) {
    SetError(errno);
    return -1;
  }
  const size_t ext_len = std::strlen(extension);
  std::vector<std::string> found;
  while (struct dirent* e = readdir(d)) {
    const size_t len = std::strlen(e->d_name);
    if (len <= ext_len || !EqualNoCase(e->d_name + len - ext_len, extension)) continue;
    struct stat st;
    const std::string path = dir.empty() ? std::string(e->d_name)
                             : dir.back() == '/' ? dir + e->d_name : dir + "/" + e->d_name;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    found.emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      if (Fold(a[i]) != Fold(b[i])) return static_cast<unsigned char>(Fold(a[i])) < static_cast<unsigned char>(Fold(b[i]));
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
  });
  int count = 0;
  int used = 0;
  for (const std::string& name : found) {
    const int need = static_cast<int>(name.size()) + 1;
    if (used + need > size) break;
    std::memcpy(names + used, name.c_str(), static_cast<size_t>(need));
    used += need;
    count++;
  }
  return count;
}

namespace machine {

void DosAttach(bool in, bool out, bool err) {
  SetService(0x21, [in, out, err](REGS& r) {
    if (r.ax != 0x4400) return;
    if (r.bx > 2) {
      r.ax = 6;
      r.cflag = 1;
      return;
    }
    const bool device = r.bx == 0 ? in : r.bx == 1 ? out : err;
    r.dx = device ? 0x80D3 : 0x0000;
    r.cflag = 0;
  });
}

}  // namespace machine
