// A program on a pseudo terminal of 80 x 25 (TERM=xterm-256color), for the
// benchmarks that run the programs as a person would.
#pragma once

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace qvxtest {

// Starts `program` with `args` on a new pseudo terminal, in the folder `dir`
// (where it is not empty), and puts the terminal's master in `*term`. The
// child's pid; -1 when no terminal could be opened.
inline pid_t StartOnTerminal(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                             int* term) {
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  const pid_t pid = forkpty(term, nullptr, nullptr, &ws);
  if (pid == 0) {
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
    setenv("TERM", "xterm-256color", 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// Reads the terminal `term` until it has been quiet for `quiet_ms` (or
// `first_ms` pass with nothing at all); the number of bytes read.
inline long DrainTerminal(int term, int first_ms, int quiet_ms) {
  long total = 0;
  int wait = first_ms;
  for (;;) {
    pollfd p{term, POLLIN, 0};
    if (poll(&p, 1, wait) <= 0) return total;
    char buf[8192];
    const ssize_t n = read(term, buf, sizeof buf);
    if (n <= 0) return total;
    total += n;
    wait = quiet_ms;
  }
}

}  // namespace qvxtest
