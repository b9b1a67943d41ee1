// DOS file services seen from the program: whole-file reads of files, pipes
// and FIFOs, and the pieces of a safe save, on real files, links and FIFOs.
#include "platform/files/dosfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/pc/cpu.h"
#include "platform/pc/devices.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "tests/support/files.h"
#include "tests/support/machine.h"

namespace {

using Bytes = std::vector<uint8_t>;

class DosFile : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/qvx-dosfile-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    machine::ClearBreak();
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  void Put(const std::string& name, const Bytes& b) const { qvxtest::WriteFile(Path(name), b); }
  // Reads `path` with a buffer of `size` bytes: the bytes, or the reason.
  static std::string Read(const std::string& path, long size = 64) {
    std::vector<char> buf(static_cast<size_t>(size));
    const long n = ReadWholeFile(path.c_str(), buf.data(), size);
    if (n < 0) return std::string("error: ") + FileError();
    return std::string(buf.data(), static_cast<size_t>(n));
  }
};

TEST_F(DosFile, WholeFileReadsOrARefusalWithItsReason) {
  Put("song", {'a', 'b', 'c'});
  mkdir(Path("folder").c_str(), 0755);
  symlink("loop2", Path("loop1").c_str());
  symlink("loop1", Path("loop2").c_str());
  mkfifo(Path("nowriter").c_str(), 0600);
  struct Case {
    std::string path;
    long size;
    std::string result;
  } cases[] = {
      {Path("song"), 64, "abc"},
      {Path("song"), 2, "ab"},  // never more than the buffer
      {Path("missing"), 64, "error: No such file or directory"},
      {Path("folder"), 64, "error: Is a directory"},
      {Path("loop1"), 64, "error: Too many levels of symbolic links"},
      {"/dev/null", 64, "error: not a file or pipe"},
      {Path("nowriter"), 64, "error: no writer on FIFO"},
      {"", 64, "error: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Read(c.path, c.size), c.result);
  }
}

// A pipe (as bash's <(cat FILE) gives one) and a FIFO whose writer opens it
// once the reader has (a writer's open waits for a reader) and writes in
// pieces are read to their end.
TEST_F(DosFile, PipesAndFifosAreReadToTheirEnd) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread cat([&] {
    for (const char* part : {"QVX", "TRACKER", " SONG"}) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      ASSERT_GT(write(fds[1], part, std::strlen(part)), 0);
    }
    close(fds[1]);
  });
  EXPECT_EQ(Read("/proc/self/fd/" + std::to_string(fds[0])), "QVXTRACKER SONG");
  cat.join();
  close(fds[0]);

  const std::string fifo = Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    std::FILE* f = std::fopen(fifo.c_str(), "wb");
    std::fputs("first ", f);
    std::fflush(f);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::fputs("second", f);
    std::fclose(f);
  });
  EXPECT_EQ(Read(fifo), "first second");
  writer.join();
}

// A break ends the wait for a writer that never writes.
TEST_F(DosFile, ABreakEndsTheWaitForAPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread breaker([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    machine::RequestBreak(15);
  });
  EXPECT_EQ(Read("/proc/self/fd/" + std::to_string(fds[0])), "error: Interrupted system call");
  breaker.join();
  close(fds[0]);
  close(fds[1]);
}

TEST_F(DosFile, SaveTargetFollowsLinksToTheirEnd) {
  mkdir(Path("songs").c_str(), 0755);
  Put("songs/real.qvx", {1});
  symlink("songs/real.qvx", Path("rel").c_str());
  symlink(Path("rel").c_str(), Path("abs").c_str());
  symlink("new.qvx", Path("songs/dangling").c_str());
  symlink("self", Path("self").c_str());
  struct Case {
    std::string name, target;
  } cases[] = {
      {Path("plain.qvx"), Path("plain.qvx")},
      {Path("rel"), Path("songs/real.qvx")},
      {Path("abs"), Path("songs/real.qvx")},
      {Path("songs/dangling"), Path("songs/new.qvx")},
      {Path("self"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char target[4096] = "";
    EXPECT_EQ(SaveTarget(c.name.c_str(), target, sizeof target), c.target.empty() ? 0 : 1);
    EXPECT_EQ(std::string(target), c.target);
  }
  EXPECT_STREQ(FileError(), "Too many levels of symbolic links");
}

TEST_F(DosFile, MayReplaceOnlyARegularFileOrNothing) {
  Put("song", {1});
  mkfifo(Path("fifo").c_str(), 0600);
  mkdir(Path("folder").c_str(), 0755);
  EXPECT_EQ(MayReplace(Path("song").c_str()), 1);
  EXPECT_EQ(MayReplace(Path("missing").c_str()), 1);
  EXPECT_EQ(MayReplace(Path("fifo").c_str()), 0);  // and does not wait for a reader
  EXPECT_EQ(MayReplace(Path("folder").c_str()), 0);
}

// Temporary files of saves of ended processes are removed, those of running
// ones kept; the new one has the target's permissions.
TEST_F(DosFile, SaveTempRemovesKilledSavesLeftoversAndKeepsPermissions) {
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  waitpid(dead, nullptr, 0);
  const std::string mine = Path("SONG.$$") + std::to_string(getpid());
  const std::string stale = Path("SONG.$$") + std::to_string(dead);
  const std::string running = Path("SONG.$$") + std::to_string(getppid());
  for (const std::string& p : {mine, stale, running, Path("OTHER.$$") + std::to_string(dead)}) {
    Put(p.substr(dir.size() + 1), {9});
  }
  Put("SONG.QVX", {1});
  chmod(Path("SONG.QVX").c_str(), 0600);

  char temp[4096];
  std::FILE* f = CreateSaveTemp(Path("SONG.QVX").c_str(), temp, sizeof temp);
  ASSERT_NE(f, nullptr) << FileError();
  EXPECT_EQ(std::string(temp), mine);
  struct stat st;
  ASSERT_EQ(fstat(fileno(f), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 0);  // a fresh file, not the leftover
  std::fclose(f);
  EXPECT_NE(access(stale.c_str(), F_OK), 0);
  EXPECT_EQ(access(running.c_str(), F_OK), 0);
  EXPECT_EQ(access((Path("OTHER.$$") + std::to_string(dead)).c_str(), F_OK), 0);
}

// Int 21h AX=4400h: a test that queues the keys is the console.
TEST(DosService, StandardInputOfATestIsTheConsole) {
  machine::Options o;
  o.terminal = false;
  o.midi_out = "none";
  qvxtest::Boot(o);
  for (int handle : {0, 1, 2, 5}) {
    REGS r{};
    r.ax = 0x4400;
    r.bx = static_cast<uint16_t>(handle);
    Int86(0x21, &r);
    EXPECT_EQ(r.cflag, handle > 2 ? 1 : 0);
    EXPECT_EQ(r.dx, handle > 2 ? 0 : 0x80D3);
  }
  machine::Shutdown();
}

}  // namespace
