// A program started in a child process with its output kept in files, for
// the tests that check what a program prints and how it ends.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace qvxtest {

// Starts `argv[0]` with `argv` in a child: standard input from /dev/null,
// standard output into out.txt and standard error into err.txt in the
// current folder; with `own_session` in a session of its own, without a
// controlling terminal. The child's pid.
inline pid_t SpawnLogged(const std::vector<std::string>& argv, bool own_session = false) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (own_session) setsid();
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

}  // namespace qvxtest
