// Without a terminal: keys from a pipe on standard input, decoded with the
// same forms, and standard output as plain text in a file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Runs the probe with the output of `input_script` as its keys and its
// standard output into a file, whose name the script finds in $OUT.
std::string RunProbe(const std::string& input_script, const char* args = "") {
  const std::string out = testing::TempDir() + "probe_out_" + std::to_string(getpid());
  std::remove(out.c_str());
  const std::string cmd = "export OUT=" + out + "; (" + input_script + ") | timeout 10 " + QVX_PROBE +
                          " --midi-out=none " + args + " > " + out;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream f(out, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  std::remove(out.c_str());
  return ss.str();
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

}  // namespace
