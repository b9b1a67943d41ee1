// The editor's main in-process: the setup switch, every start-up failure
// with its one line, the MIDI bytes of a successful start, and shutdown.
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/keycodes.h"
#include "tests/support/editor_fixture.h"
#include "tests/support/files.h"

namespace tracktest {
namespace {

using qvxtest::ReadFile;
using qvxtest::WriteFile;

class Startup : public Editor {
 protected:
  std::string dir;
  char old_cwd[4096] = {};

  void SetUp() override {
    Editor::SetUp();
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    char tmpl[] = "/tmp/qvxtrack-startup-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  void TearDown() override {
    Editor::TearDown();
    EXPECT_EQ(chdir(old_cwd), 0);
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }

  // Runs the editor with `arg` (or none); returns its standard output.
  std::string Run(const char* arg, int* rc) {
    char prog[] = "qvxtrack";
    std::string a = arg ? arg : "";
    char* argv[] = {prog, a.data(), nullptr};
    ::testing::internal::CaptureStdout();
    *rc = TrackerMain(arg ? 2 : 1, argv);
    fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }
};

constexpr const char* kMpuOk = "MPU-401 or compatible detected\n";

TEST_F(Startup, EveryFailureEndsWithItsOneLine) {
  struct Case {
    const char* name;
    bool config;
    Bytes cfg;
    bool mpu;
    unsigned xms_kb;
    std::string out_begin, out_end;
  } cases[] = {
      {"no configuration file", false, {}, true, 16384, "Run SETUP.BAT first\n", ""},
      {"port above the range", true, {0x41, 0x03}, true, 16384, "Corrupted configuration file\n", ""},
      {"port below the range", true, {0xFF, 0x02}, true, 16384, "Corrupted configuration file\n", ""},
      {"one-byte file", true, {0x30}, true, 16384, "Corrupted configuration file\n", ""},
      {"no MPU-401", true, {0x30, 0x03}, false, 16384, "MPU-401 or compatible not detected\n", ""},
      {"no XMS driver", true, {0x30, 0x03}, true, 0, std::string(kMpuOk) + "XMS not detected\n", ""},
      {"too little XMS", true, {0x30, 0x03}, true, 599, std::string(kMpuOk) + "XMS manager version ",
       " detected\nNot enough free XMS\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine::Shutdown();
    BootMachine(c.xms_kb);
    mpu.present = c.mpu;
    mpu.Clear();
    unlink("qvxtrack.cfg");
    if (c.config) WriteFile("qvxtrack.cfg", c.cfg);
    FillScreen();
    int rc = -1;
    const std::string out = Run(nullptr, &rc);
    EXPECT_EQ(rc, 1);
    if (c.out_end.empty()) {
      EXPECT_EQ(out, c.out_begin);
    } else {
      EXPECT_EQ(out.rfind(c.out_begin, 0), 0u) << out;
      EXPECT_TRUE(out.size() >= c.out_end.size() &&
                  out.compare(out.size() - c.out_end.size(), c.out_end.size(), c.out_end) == 0)
          << out;
    }
    EXPECT_EQ(out.find("Bye"), std::string::npos);
    EXPECT_TRUE(Changed().empty());
    EXPECT_TRUE(mpu.Data().empty());
    if (!c.mpu || c.out_begin.rfind("MPU", 0) != 0) {
      EXPECT_TRUE(mpu.commands.empty());
    }
  }
}

// The version line from a driver that reports the bytes 3.0 and 3.16.
TEST_F(Startup, VersionLineShowsTheDriverBytes) {
  WriteFile("qvxtrack.cfg", {0x30, 0x03});
  for (uint16_t version : {uint16_t{0x0300}, uint16_t{0x0310}}) {
    const uint32_t entry = machine::AddFarEntry([version](REGS& r) {
      if (RegHigh(r.ax) == 0x00) {
        r.ax = version;
      } else {
        r.ax = 0;  // every other function fails: no memory
        r.bx = 0xA0;
      }
    });
    machine::SetService(0x2F, [entry](REGS& r) {
      if (r.ax == 0x4300) r.ax = 0x4380;
      if (r.ax == 0x4310) {
        r.es = static_cast<uint16_t>(entry >> 16);
        r.bx = static_cast<uint16_t>(entry & 0xFFFF);
      }
    });
    int rc = -1;
    const std::string out = Run(nullptr, &rc);
    EXPECT_EQ(out, std::string(kMpuOk) + "XMS manager version " + (version == 0x0300 ? "3.0" : "3.16") +
                       " detected\nNot enough free XMS\n");
  }
}

TEST_F(Startup, SetupArgument) {
  struct Case {
    const char* arg;
    bool setup;
  } cases[] = {{"/s", true}, {"/", true}, {"/setup", true}, {"", true},
               {"/SETUP", false}, {"/setupx", false}, {"song.qvx", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    // With a port stored the setup opens on it and touches no interface.
    unlink("qvxtrack.cfg");
    if (c.setup) WriteFile("qvxtrack.cfg", {0x00, 0x03});
    mpu.Clear();
    if (c.setup) machine::QueueKeys({0, kExtDown, kKeyEnter});  // Down, Enter: port 0x310
    int rc = -1;
    const std::string out = Run(c.arg, &rc);
    if (c.setup) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(out, "");
      EXPECT_EQ(ReadFile("qvxtrack.cfg"), (Bytes{0x10, 0x03}));
    } else {
      EXPECT_EQ(rc, 1);
      EXPECT_EQ(out, "Run SETUP.BAT first\n");
    }
    EXPECT_TRUE(mpu.commands.empty());
    EXPECT_TRUE(mpu.Data().empty());
  }
}

// A song on the command line: read after the start-up checks with its
// program changes, or a new song under a name with no file; a file that is
// no song, or a name that cannot be used, is refused with one line before
// the screen is drawn, and left as it was.
TEST_F(Startup, SongOnTheCommandLine) {
  Bytes tune(55 + 5376, 0);
  std::memcpy(tune.data(), "QVXTRACKER SONG", 15);
  tune[17] = 9;  // speed
  for (int i = 0; i < 9; i++) tune[19 + i] = static_cast<uint8_t>(20 + i);
  for (int t = 0; t < 12; t++) {
    for (int r = 0; r < 64; r++) {
      uint8_t* c = &tune[55 + t * 448 + r * 5];
      c[1] = c[2] = 0xFF;
    }
  }
  tune[55] = 61;
  const Bytes bad(5431, 0x51);
  const Bytes start = {0xC1, 0x45, 0xC2, 0x30, 0xC3, 0x5F, 0xC4, 0x4E,
                       0xC5, 0x29, 0xC6, 0x03, 0xC7, 0x6E, 0xC8, 0x7A};
  struct Case {
    const char* what;
    const char* arg;
    int rc;
    const char* last_line;  // null: the editor ran
    const char* name;       // song_name afterwards
    uint8_t note;           // track 0, row 0 of the song afterwards
  } cases[] = {
      {"a song, found without regard to case", "sub/tune", 0, nullptr, "sub/Tune.QVX", 61},
      {"a name with no file: a new song", "sub/fresh one", 0, nullptr, "sub/fresh one.QVX", 0},
      {"a file that is no song", "bad.QVX", 1, "Not a functional QVX file: bad.QVX", "", 0},
      {"a folder that is not there", "nodir/x", 1, "Cannot open nodir/x.QVX: No such file or directory", "", 0},
      {"a folder", "sub/", 1, "Cannot open sub/: Is a folder", "", 0},
  };
  WriteFile("qvxtrack.cfg", {0x30, 0x03});
  ASSERT_EQ(mkdir("sub", 0755), 0);
  WriteFile("sub/Tune.QVX", tune);
  WriteFile("bad.QVX", bad);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    machine::Shutdown();
    BootMachine(16384);
    mpu.Clear();
    if (c.rc == 0) machine::QueueKeys({0, kExtF10, 0, kExtLeft, kKeyEnter});
    int rc = -1;
    const std::string out = Run(c.arg, &rc);
    EXPECT_EQ(rc, c.rc);
    EXPECT_STREQ(song_name, c.name);
    if (c.last_line != nullptr) {
      const std::string tail = std::string("600kB XMS used\n") + c.last_line + "\n";
      EXPECT_EQ(out.substr(out.size() - std::min(out.size(), tail.size())), tail) << out;
      EXPECT_EQ(mpu.Data(), start);
    } else {
      EXPECT_NE(out.find("Bye..."), std::string::npos);
      EXPECT_EQ(pattern.track[0].row[0].note, c.note);
      Bytes want = start;
      if (c.note != 0) {
        for (uint8_t i = 0; i < 8; i++) want.insert(want.end(), {static_cast<uint8_t>(0xC1 + i), static_cast<uint8_t>(21 + i)});
      }
      EXPECT_EQ(mpu.Data(), want);
    }
  }
  EXPECT_EQ(ReadFile("bad.QVX"), bad);
  EXPECT_EQ(ReadFile("sub/Tune.QVX"), tune);
  EXPECT_FALSE(std::ifstream("sub/fresh one.QVX").good()) << "a new song is written only by a save";
}

// Only one song; an option after it is a machine option too late.
TEST_F(Startup, MoreThanOneArgumentIsRefused) {
  WriteFile("qvxtrack.cfg", {0x30, 0x03});
  char prog[] = "qvxtrack", a[] = "my", b[] = "song", opt[] = "--clock=fast";
  for (char* second : {b, opt}) {
    char* argv[] = {prog, a, second, nullptr};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(TrackerMain(3, argv), 1);
    fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, second == b ? "One song at a time; put a name with spaces in quotes\n"
                               : "Options go before the song: --clock=fast\n");
  }
  EXPECT_TRUE(mpu.commands.empty());
}

// A whole run: start-up bytes, one auditioned note, quit. The note still
// sounds when the user quits, so quitting switches it off first.
TEST_F(Startup, RunFromStartToBye) {
  WriteFile("qvxtrack.cfg", {0x30, 0x03});
  const INTERRUPT_HANDLER timer_before = GetVect(8);
  const INTERRUPT_HANDLER break_before = GetVect(0x23);
  ASSERT_EQ(XMS_Init(), 1);
  XMS_GetFreeMem();
  const uint16_t free_before = xms_info.free_mem;
  machine::QueueKeys({'z', 0, kExtF10, 0, kExtLeft, kKeyEnter});  // note, F10, Left, Enter
  int rc = -1;
  const std::string out = Run(nullptr, &rc);
  EXPECT_EQ(rc, 0);

  EXPECT_EQ(out.rfind(std::string(kMpuOk) + "XMS manager version ", 0), 0u) << out;
  const std::string tail = " detected\n600kB XMS used\nBye...\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);

  EXPECT_EQ(mpu.commands, (Bytes{0xFF, 0xFF, 0x3F}));
  const Bytes want = {0xC1, 0x45, 0xC2, 0x30, 0xC3, 0x5F, 0xC4, 0x4E, 0xC5, 0x29, 0xC6, 0x03,
                      0xC7, 0x6E, 0xC8, 0x7A, 0x91, 0x24, 0x40, 0x91, 0x24, 0x00};
  EXPECT_EQ(mpu.Data(), want);

  for (int i = 0; i < 2000; i++) {
    ASSERT_EQ(VideoMemory()[i * 2], 0x00) << i;
    ASSERT_EQ(VideoMemory()[i * 2 + 1], 0x07) << i;
  }
  EXPECT_EQ(GetVect(8), timer_before);
  EXPECT_EQ(GetVect(0x23), break_before);
  // The bank is freed.
  XMS_GetFreeMem();
  EXPECT_EQ(xms_info.free_mem, free_before);
}

}  // namespace
}  // namespace tracktest
