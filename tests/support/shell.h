// Running a shell command from a test and reading what it prints.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace qvxtest {

// Runs `cmd` with the shell and returns its standard output; its exit
// status goes to `status` (-1 when it did not exit).
inline std::string Shell(const std::string& cmd, int* status = nullptr) {
  std::string out;
  if (status) *status = -1;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  if (status && WIFEXITED(st)) *status = WEXITSTATUS(st);
  return out;
}

// `s` quoted for the shell.
inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace qvxtest
