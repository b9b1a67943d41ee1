// A real terminal: tmux runs the probe program, named keys are sent as a
// person would press them, and the pane shows the codes, the colours and,
// after the program has ended, a restored terminal with the last screen's
// text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <signal.h>

#include <cstdlib>
#include <string>

#include "tests/support/files.h"
#include "tests/support/shell.h"
#include "tests/support/tmux.h"

namespace {

class Tmux : public ::testing::Test, protected qvxtest::Tmux {
 protected:
  void SetUp() override {
    if (!qvxtest::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  }
  // Runs the shell script `script` in a new 80 x 25 pane.
  void Start(const std::string& script) { qvxtest::Tmux::Start(script + "\nsleep 60", 25, "tmux-256color"); }
};

TEST_F(Tmux, NamedKeysColoursAndTheRestoredTerminal) {
  // The shell's echo after the program stands for the prompt that follows it.
  Start(std::string(QVX_PROBE) + " --midi-out=none; echo EXITED");
  ASSERT_TRUE(WaitForText("ready")) << Screen();
  EXPECT_EQ(Format("#{alternate_on}"), "1");

  // Ctrl+Z and Ctrl+Y are keys: the program reads them and is not suspended.
  Keys("M-Up C-F3 S-F3 C-IC M-DC C-F10 F11 F12 C-z C-y a Escape");
  ASSERT_TRUE(WaitForText("key 1B")) << Screen();
  const std::string screen = Screen();
  const char* expected[] = {"ext 98", "ext 60", "ext 56", "ext 92", "ext A3", "ext 67", "ext 85", "ext 86",
                            "key 1A", "key 19", "key 61", "key 1B"};
  size_t at = 0;
  for (const char* e : expected) {
    const size_t found = screen.find(e, at);
    EXPECT_NE(found, std::string::npos) << e << " in\n" << screen;
    if (found != std::string::npos) at = found;
  }
  // Colours: RED is bright white on red, GREEN light green on green.
  const std::string colours = Screen(true);
  EXPECT_NE(colours.find("48;5;124"), std::string::npos) << colours;
  EXPECT_NE(colours.find("38;5;83"), std::string::npos) << colours;
  EXPECT_NE(screen.find("\u250C\u2500\u2510\u2591\u2592\u2593"), std::string::npos) << screen;

  Keys("q");
  ASSERT_TRUE(WaitForText("EXITED")) << Screen();
  EXPECT_EQ(Format("#{alternate_on} #{cursor_flag}"), "0 1");
  const std::string after = Screen();
  EXPECT_EQ(after.find("QVX terminal probe"), 0u) << after;
  EXPECT_NE(after.find("ext A3"), std::string::npos) << after;
  // The last screen's text ends with "Bye..." and no blank rows; the shell
  // goes on right below it.
  EXPECT_NE(after.find("Bye...\nEXITED\n"), std::string::npos) << after;
}

// After a break (Ctrl-C) and after a crash the terminal is back in its
// normal screen and mode, with the cursor shown.
TEST_F(Tmux, BreakAndCrashRestoreTheTerminal) {
  const std::string probe = std::string(QVX_PROBE) + " --midi-out=none";
  const std::string mode = "stty -a | tr ' ;' '\\n\\n' | grep -x -e echo -e -echo -e icanon -e -icanon | tr '\\n' ' '";
  Start(probe + "; echo BROKEN $?; " + mode + "; sleep 1; clear; " + probe + " 2>/dev/null; echo CRASHED $?; " +
        mode);
  ASSERT_TRUE(WaitForText("ready")) << Screen();
  Keys("x C-c");
  ASSERT_TRUE(WaitForText("BROKEN 130")) << Screen();
  std::string screen = Screen();
  EXPECT_NE(screen.find("key 78\nBROKEN 130\nicanon echo"), std::string::npos) << screen;
  EXPECT_EQ(Format("#{alternate_on} #{cursor_flag}"), "0 1");
  // The second run: the screen was cleared, so this "ready" is its own.
  bool fresh = false;
  for (int i = 0; i < 250 && !fresh; ++i) {
    const std::string now = Screen();
    fresh = now.find("BROKEN") == std::string::npos && now.find("ready") != std::string::npos;
    if (!fresh) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(fresh) << Screen();
  EXPECT_EQ(Format("#{alternate_on}"), "1");
  Keys("!");
  ASSERT_TRUE(WaitForText("CRASHED 139")) << Screen();
  EXPECT_EQ(Format("#{alternate_on} #{cursor_flag}"), "0 1");
  screen = Screen();
  EXPECT_NE(screen.find("CRASHED 139\nicanon echo"), std::string::npos) << screen;
}

// Stopped (SIGTSTP) while it reads keys from the terminal without the
// presenter (standard output to a file), the probe gives the terminal its
// own modes back; after SIGCONT it has its own modes again and reads keys.
// It runs as a foreground job of its own below the pane's shell, as a shell
// with job control runs it (a stop signal is discarded in a process group no
// shell watches).
TEST_F(Tmux, StopGivesTheTerminalBackAndContinueTakesItAgain) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3 to start a foreground job";
  const std::string dir = testing::TempDir() + "qvxstop-" + std::to_string(getpid());
  Start("mkdir -p " + dir + "; cd " + dir + "\n"
        "/usr/bin/python3 -c 'import os, signal, sys\n"
        "open(\"pid\", \"w\").write(str(os.getpid()))\n"
        "os.setpgid(0, 0)\n"
        "signal.signal(signal.SIGTTOU, signal.SIG_IGN)\n"
        "os.tcsetpgrp(0, os.getpgrp())\n"
        "signal.signal(signal.SIGTTOU, signal.SIG_DFL)\n"
        "os.execvp(sys.argv[1], sys.argv[1:])' " + std::string(QVX_PROBE) + " --midi-out=none >out.txt");
  const std::string tty = Format("#{pane_tty}");
  auto modes = [&] {
    return qvxtest::Shell("stty -F " + tty +
                          " -a | tr ' ;' '\\n\\n' | grep -x -e echo -e -echo -e icanon -e -icanon | tr '\\n' ' '");
  };
  auto read_file = [](const std::string& path) {
    const qvxtest::Bytes bytes = qvxtest::ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
  };
  ASSERT_TRUE(Until([&] { return read_file(dir + "/out.txt").find("ready") != std::string::npos; }));
  const int pid = std::atoi(read_file(dir + "/pid").c_str());
  ASSERT_GT(pid, 0);
  EXPECT_EQ(modes(), "-icanon -echo ");
  kill(pid, SIGTSTP);
  EXPECT_TRUE(Until([&] { return modes() == "icanon echo "; })) << modes();
  kill(pid, SIGCONT);
  EXPECT_TRUE(Until([&] { return modes() == "-icanon -echo "; })) << modes();
  Keys("x q");
  EXPECT_TRUE(Until([&] { return read_file(dir + "/out.txt").find("key 78\nBye...") != std::string::npos; }))
      << read_file(dir + "/out.txt");
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
