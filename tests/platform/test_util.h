// Helpers of the machine's tests: temporary files and running programs.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/files.h"

extern char** environ;

// A file name in a fresh temporary folder, removed afterwards.
struct TempFile {
  std::string dir, path;
  explicit TempFile(const char* name) {
    char tmpl[] = "/tmp/qvx-platform-XXXXXX";
    dir = mkdtemp(tmpl);
    path = dir + "/" + name;
  }
  ~TempFile() {
    std::remove(path.c_str());
    rmdir(dir.c_str());
  }
  std::vector<uint8_t> Read() const { return qvxtest::ReadFile(path); }
};

// A started program with its standard output (and, if asked, its standard
// error) on a pipe and no standard input. With `own_group` it runs in a
// process group of its own, whose parent (the test) is in another group of
// the session: such a group is never orphaned, so a stop signal sent to it
// stops it (Linux discards SIGTSTP in an orphaned group, as a test run by a
// shell without job control may well be).
struct Child {
  pid_t pid = -1;
  int out_fd = -1;
  std::string out;

  explicit Child(const std::vector<std::string>& args, bool with_stderr = false, bool own_group = false) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    if (with_stderr) posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (own_group) {
      posix_spawnattr_setpgroup(&attr, 0);
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    }
    if (posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ) != 0) pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    out_fd = fds[0];
  }
  ~Child() {
    if (out_fd >= 0) close(out_fd);
  }
  // Reads standard output until `text` has appeared or the output ends.
  bool WaitForOutput(const std::string& text) {
    char buf[256];
    while (out.find(text) == std::string::npos) {
      ssize_t n = read(out_fd, buf, sizeof buf);
      if (n <= 0) return false;
      out.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  // Reads the rest of the output and waits for the end; the wait status.
  int Wait() {
    WaitForOutput(std::string(1, '\0'));
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    return status;
  }
};

inline bool HaveMido() {
  std::string python = QVX_PYTHON;
  if (python.empty()) return false;
  std::string cmd = python + " -c 'import mido' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// What check_midi.py reads in the MIDI file `path`.
inline std::string ReadMidiFile(const std::string& path) {
  Child c({QVX_PYTHON, QVX_MIDI_CHECK, path});
  c.Wait();
  return c.out;
}
