// The machine as a process: its command line, Ctrl-Break from signals and
// crash signals, seen from outside on a small program (probe.cpp).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/platform/test_util.h"

namespace {

using Args = std::vector<std::string>;

Args Probe(const Args& args) {
  Args all(args.size() + 1);
  all[0] = QVX_PROBE;
  for (size_t i = 0; i < args.size(); ++i) all[i + 1] = args[i];
  return all;
}

TEST(Program, ArgumentsAfterTheMachineOptionsReachTheProgramUnchanged) {
  struct Case {
    Args args;
    std::string out;
  };
  const Case cases[] = {
      {{"--xms=100", "--midi-out=none", "args", "/setup", "--foo"}, "[args]\n[/setup]\n[--foo]\n"},
      {{"--midi-out=none", "--", "args", "--", "x y"}, "[args]\n[--]\n[x y]\n"},
      {{"--mpu-port=0x300", "args", "SONG.QVX"}, "[args]\n[SONG.QVX]\n"},
  };
  for (const Case& c : cases) {
    Child p(Probe(c.args));
    int status = p.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(p.out, "[" QVX_PROBE "]\n" + c.out);
  }
}

TEST(Program, BadOptionsEndWithOneLineAndStatus1) {
  const Args cases[] = {
      {"--bogus", "args"},          {"--xms=abc", "args"},        {"--xms=70000", "args"},
      {"--mpu-port=0x10", "args"},  {"--mpu-port=zz", "args"},    {"--midi-out=foo", "args"},
      {"--xms", "args"},            {"--midi-out=raw:/nonexistent/dir/x", "args"},
      {"--midi-out=alsa:NoSuchSynth", "args"},
  };
  for (const Args& args : cases) {
    SCOPED_TRACE(args[0]);
    Child p(Probe(args), true);
    int status = p.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(p.out.rfind("probe: ", 0), 0u) << p.out;
    EXPECT_EQ(p.out.find('\n'), p.out.size() - 1) << p.out;
    EXPECT_EQ(p.out.find("[args]"), std::string::npos);
  }
}

TEST(Program, HelpVersionAndListEndAtOnce) {
  struct Case {
    const char* option;
    const char* contains;
  };
  const Case cases[] = {{"--help", "--midi-out=SPEC"}, {"--version", "probe 1."}, {"--list-midi", "--midi-out=auto"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    Child p(Probe({c.option, "args"}));
    int status = p.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(p.out.find(c.contains), std::string::npos) << p.out;
    EXPECT_EQ(p.out.find("[args]"), std::string::npos);
  }
}

TEST(Program, SignalsBreakRunTheHandlerAndEndWith128PlusSignal) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ}) {
    SCOPED_TRACE(sig);
    TempFile f("break.mid");
    Child p(Probe({"--midi-out=smf:" + f.path, "break"}));
    ASSERT_TRUE(p.WaitForOutput("ready\n"));
    kill(p.pid, sig);
    int status = p.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    EXPECT_NE(p.out.find("handler\n"), std::string::npos) << p.out;
    if (!HaveMido()) continue;
    std::string midi = ReadMidiFile(f.path);
    // The note from the program, the note-off from its break handler.
    EXPECT_NE(midi.find(" 90 3C 40\n"), std::string::npos) << midi;
    EXPECT_NE(midi.find(" 90 3C 00\n"), std::string::npos) << midi;
    EXPECT_NE(midi.find(" end\n"), std::string::npos) << midi;
  }
}

// One signal ends a program that never reaches an interruptible point, from
// the signal thread: status 128 + signal, the MIDI file written.
TEST(Program, AStuckProgramEndsOnOneSignal) {
  TempFile f("stuck.mid");
  Child p(Probe({"--midi-out=smf:" + f.path, "stuck"}));
  ASSERT_TRUE(p.WaitForOutput("ready\n"));
  kill(p.pid, SIGTERM);
  int status = p.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  if (!HaveMido()) GTEST_SKIP() << "no mido for " << QVX_PYTHON;
  std::string midi = ReadMidiFile(f.path);
  EXPECT_NE(midi.find(" 90 3C 40\n"), std::string::npos) << midi;
}

// A program blocked in a system call with the processor held (opening a FIFO
// that has no writer, writing to a full pipe) is cut out of it by the first
// signal and takes the break: its handler runs.
TEST(Program, ASignalCutsABlockingSystemCallShort) {
  TempFile fifo("nowriter");
  ASSERT_EQ(mkfifo(fifo.path.c_str(), 0600), 0);
  const Args cases[] = {{"fifo", fifo.path}, {"pipe"}};
  for (const Args& mode : cases) {
    SCOPED_TRACE(mode[0]);
    TempFile f("blocked.mid");
    Args args = {"--midi-out=smf:" + f.path};
    args.insert(args.end(), mode.begin(), mode.end());
    Child p(Probe(args));
    ASSERT_TRUE(p.WaitForOutput("blocking\n"));
    // In the call: the program's thread waits in open() or write().
    const long call = mode[0] == "fifo" ? SYS_openat : SYS_write;
    auto in_call = [&] {
      long number = -1;
      std::FILE* stat = std::fopen(("/proc/" + std::to_string(p.pid) + "/syscall").c_str(), "r");
      if (stat == nullptr) return false;
      const bool read = std::fscanf(stat, "%ld", &number) == 1;
      std::fclose(stat);
      return read && number == call;
    };
    for (int i = 0; i < 3000 && !in_call(); ++i) usleep(10000);
    EXPECT_TRUE(in_call());
    kill(p.pid, SIGTERM);
    int status = p.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_NE(p.out.find("handler\n"), std::string::npos) << p.out;
  }
}

// The kernel's SIGXFSZ for a write past the file-size limit only fails that
// write; the program goes on.
TEST(Program, AWritePastTheFileSizeLimitFailsAndTheProgramGoesOn) {
  TempFile f("big");
  Child p(Probe({"--midi-out=none", "fsize", f.path}));
  int status = p.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 8);
  EXPECT_NE(p.out.find("4096 \n-1 EFBIG\n"), std::string::npos) << p.out;
  EXPECT_EQ(f.Read().size(), 4096u);
}

TEST(Program, ExitFromTheProgramShutsTheMachineDown) {
  TempFile f("exit.mid");
  Child p(Probe({"--midi-out=smf:" + f.path, "exit"}), true);
  int status = p.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << status << " " << p.out;
  EXPECT_EQ(WEXITSTATUS(status), 5);
  if (!HaveMido()) GTEST_SKIP() << "no mido for " << QVX_PYTHON;
  std::string midi = ReadMidiFile(f.path);
  EXPECT_NE(midi.find(" 90 3C 40\n"), std::string::npos) << midi;
  EXPECT_NE(midi.find(" end\n"), std::string::npos) << midi;
}

TEST(Program, CrashStillWritesTheMidiFile) {
  TempFile f("crash.mid");
  Child p(Probe({"--midi-out=smf:" + f.path, "crash"}), true);
  int status = p.Wait();
  ASSERT_TRUE(WIFSIGNALED(status)) << status << " " << p.out;
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  if (!HaveMido()) GTEST_SKIP() << "no mido for " << QVX_PYTHON;
  std::string midi = ReadMidiFile(f.path);
  EXPECT_NE(midi.find(" 90 3C 40\n"), std::string::npos) << midi;
  EXPECT_NE(midi.find(" end\n"), std::string::npos) << midi;
}

}  // namespace
