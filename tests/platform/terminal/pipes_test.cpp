// Without a terminal: keys from a pipe on standard input, decoded with the
// same forms, and standard output as plain text in a file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/files.h"

namespace {

using qvxtest::ReadText;

// Runs the probe with the output of `input_script` as its keys and its
// standard output into a file, whose name the script finds in $OUT.
std::string RunProbe(const std::string& input_script, const char* args = "") {
  const std::string out = testing::TempDir() + "probe_out_" + std::to_string(getpid());
  std::remove(out.c_str());
  const std::string cmd = "export OUT=" + out + "; (" + input_script + ") | timeout 10 " + QVX_PROBE +
                          " --midi-out=none " + args + " > " + out;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::string text = ReadText(out);
  std::remove(out.c_str());
  return text;
}

TEST(Pipes, KeysAreDecodedAndOutputIsPlainText) {
  // Alt+Up, two letters, Enter from a line feed, a lone Esc (nothing follows
  // until the probe has taken it), Ctrl+F3 in kitty's form, then q.
  const std::string out = RunProbe(
      "printf 'ab\\n\\033[1;3A\\033'; "
      "for i in $(seq 1000); do grep -q 'key 1B' \"$OUT\" 2>/dev/null && break; sleep 0.01; done; "
      "printf '\\033[13;5~q'");
  EXPECT_EQ(out, "ready\nkey 61\nkey 62\nkey 0D\next 98\nkey 1B\next 60\nBye...\n");
}

TEST(Pipes, EndOfInputGivesEscInsteadOfHanging) {
  // The probe reads until Esc; the input ends after one key.
  EXPECT_EQ(RunProbe("printf 'x'", "/until-esc"), "ready\nkey 78\nBye...\n");
  EXPECT_EQ(RunProbe("true", "/until-esc"), "ready\nBye...\n");
}

// Standard output into a pipe that is not read while the program writes:
// the program goes on and ends, what did not fit in the output's queue is
// lost, counted and reported, the rest arrives in order once the pipe is read.
TEST(Pipes, OutputThatDoesNotFitWhileThePipeIsNotReadIsCounted) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[1], F_SETPIPE_SZ, 4096);
  const std::string err = testing::TempDir() + "probe_err_" + std::to_string(getpid());
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(fds[1], 1);
    dup2(e, 2);
    close(fds[0]);
    execl(QVX_PROBE, QVX_PROBE, "--midi-out=none", "/flood", "5000", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  // 500,000 bytes written while nobody reads: the program gets to their end.
  bool flooded = false;
  for (int i = 0; i < 1000 && !flooded; ++i) {
    flooded = ReadText(err).find("flooded") != std::string::npos;
    if (!flooded) usleep(10000);
  }
  EXPECT_TRUE(flooded) << "the program was held up by its output";
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string log = ReadText(err);
  std::remove(err.c_str());
  const size_t total = 5000 * 100 + 7;  // and "Bye...\n"
  unsigned long long lost = 0;
  ASSERT_EQ(std::sscanf(log.c_str(), "flooded\nprobe: %llu bytes of output lost", &lost), 1) << log;
  EXPECT_EQ(out.size() + lost, total);
  EXPECT_GT(lost, 0u);
  // What arrived is the start of the text, in order, in whole lines.
  const std::string bye = "Bye...\n";
  const std::string lines =
      out.size() >= bye.size() && out.compare(out.size() - bye.size(), bye.size(), bye) == 0
          ? out.substr(0, out.size() - bye.size())
          : out;
  EXPECT_EQ(lines.find_first_not_of("x\n"), std::string::npos) << lines.substr(0, 40);
  EXPECT_EQ(lines.size() % 100, 0u);
  EXPECT_EQ(out.compare(0, 100, std::string(99, 'x') + "\n"), 0);
}

}  // namespace
