// The editor's main in-process: the setup switch, every start-up failure
// with its one line, the MIDI bytes of a successful start, and shutdown.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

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
