// DOS file services: commit file (int 21h AH=68h) and a case-insensitive
// file name look-up.
//
// The DOS file system does not distinguish upper and lower case in names; a
// Linux one does. FindFileNoCase gives the system's code the DOS view of a
// folder where it needs one: an exact match first, else the first entry (in
// byte order of the names, so the result never depends on the order of the
// directory listing) that equals the name when ASCII letters are folded.
// CommitFile is fflush() followed by fsync() of the stream's descriptor.
#include "platform/dosfile.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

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
