// Port setup: the keys of the selection screen, the bytes of the
// configuration file, and the codes of LoadConfig.
#include "platform/keycodes.h"
#include "tests/support/text_screen.h"
#include "setup/setup.h"
#include "tests/support/machine.h"

namespace consoletest {
namespace {

class PortSetup : public TextScreen {
 protected:
  void SetUp() override {
    TextScreen::SetUp();
    mpu_port = 0;
  }
};

constexpr uint8_t kExt = 0;
constexpr uint8_t kDown = kExtDown, kUp = kExtUp, kEnter = kKeyEnter, kEsc = kKeyEsc;

TEST_F(PortSetup, KeysChooseThePortAndTheFileHoldsIt) {
  const struct {
    const char* what;
    Bytes keys;
    int16_t port;
  } cases[] = {
      {"Enter at once", {kEnter}, 0x300},
      {"Esc at once stores the entry shown too", {kEsc}, 0x300},
      {"Up on the first entry stays", {kExt, kUp, kEnter}, 0x300},
      {"Down three times", {kExt, kDown, kExt, kDown, kExt, kDown, kEnter}, 0x330},
      {"Down past the last entry stays",
       {kExt, kDown, kExt, kDown, kExt, kDown, kExt, kDown, kExt, kDown, kExt, kDown, kEsc},
       0x340},
      {"capital P and H move like the arrows", {'P', 'P', 'P', 'H', kEnter}, 0x320},
      {"other keys do nothing", {'p', 'h', 'x', kExt, 0x4D, ' ', kExt, kDown, kEnter}, 0x310},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FillPage('#', 0x1E);
    WriteFile("qvxtrack.cfg", Bytes{0x00, 0x03, 0x99});  // opens on 0x300; replaced, not kept
    machine::QueueKeys(c.keys);
    DoSetup();
    EXPECT_EQ(mpu_port, c.port);
    EXPECT_EQ(config_written, 1);
    const auto port = static_cast<uint16_t>(c.port);
    EXPECT_EQ(ReadFile("qvxtrack.cfg"), (Bytes{static_cast<uint8_t>(port & 0xFF),
                                               static_cast<uint8_t>(port >> 8)}));
    // Setup ends on a cleared screen and leaves no key unread.
    for (int i = 0; i < 4000; i += 2) {
      ASSERT_EQ(VideoMemory()[i], 0) << i;
      ASSERT_EQ(VideoMemory()[i + 1], 7) << i;
    }
    EXPECT_EQ(kbhit(), 0);
  }
}

// The screen opens on the port the file holds; without a usable one on the
// first port where an interface answers a reset, else on the first entry.
TEST_F(PortSetup, OpensOnTheStoredPortElseOnAnAnsweringInterface) {
  const struct {
    const char* what;
    bool file;
    Bytes bytes;
    uint16_t interface;  // where the virtual PC's MPU-401 sits
    int16_t shown;
  } cases[] = {
      {"stored 0x320, interface at 0x330", true, {0x20, 0x03}, 0x330, 0x320},
      {"stored 0x340", true, {0x40, 0x03}, 0x310, 0x340},
      {"no file, interface at 0x330", false, {}, 0x330, 0x330},
      {"no file, interface at 0x310", false, {}, 0x310, 0x310},
      {"no file, no interface on any choice", false, {}, 0x360, 0x300},
      {"stored 0x305 is no choice", true, {0x05, 0x03}, 0x340, 0x340},
      {"out of range", true, {0x41, 0x03}, 0x320, 0x320},
      {"one byte", true, {0x30}, 0x310, 0x310},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    machine::Shutdown();
    qvxtest::Boot({.mpu_port = c.interface, .midi_out = "none", .terminal = false});
    std::filesystem::remove("qvxtrack.cfg");
    if (c.file) WriteFile("qvxtrack.cfg", c.bytes);
    machine::QueueKeys({kEnter});
    DoSetup();
    EXPECT_EQ(mpu_port, c.shown);
    // From there the keys move on as ever: Up reaches the entry above.
    if (c.shown > 0x300) {
      machine::QueueKeys({kExt, kUp, kEnter});
      DoSetup();
      EXPECT_EQ(mpu_port, c.shown - 0x10);
    }
  }
}

TEST_F(PortSetup, AFileThatCannotBeWrittenIsReported) {
  std::filesystem::create_directory("qvxtrack.cfg");
  machine::QueueKeys({kExt, kUp, kEnter});  // opens on the interface at 0x330
  testing::internal::CaptureStdout();
  DoSetup();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(mpu_port, 0x320);
  EXPECT_EQ(config_written, 0);
  EXPECT_NE(out.find("Cannot write qvxtrack.cfg"), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::is_directory("qvxtrack.cfg"));
}

TEST_F(PortSetup, LoadConfigCodes) {
  const struct {
    const char* what;
    Bytes file;
    int16_t code;
    int16_t port;
  } cases[] = {
      {"port 0x330", {0x30, 0x03}, 0, 0x330},
      {"port 0x340, the last valid", {0x40, 0x03}, 0, 0x340},
      {"port 0x300, the first valid", {0x00, 0x03}, 0, 0x300},
      {"0x305 is in range", {0x05, 0x03}, 0, 0x305},
      {"bytes after the word are ignored", {0x10, 0x03, 1, 2, 3, 4, 5, 6, 7, 8}, 0, 0x310},
      {"0x341", {0x41, 0x03}, 2, 0x341},
      {"0x2FF", {0xFF, 0x02}, 2, 0x2FF},
      {"negative as signed", {0x30, 0x83}, 2, static_cast<int16_t>(0x8330)},
      {"empty file", {}, 2, 0},
      {"one byte", {0x30}, 2, 0x30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mpu_port = 0;
    WriteFile("qvxtrack.cfg", c.file);
    EXPECT_EQ(LoadConfig(), c.code);
    EXPECT_EQ(mpu_port, c.port);
  }
  std::filesystem::remove("qvxtrack.cfg");
  mpu_port = 0;
  EXPECT_EQ(LoadConfig(), 1);
  EXPECT_EQ(mpu_port, 0);
}

}  // namespace
}  // namespace consoletest
