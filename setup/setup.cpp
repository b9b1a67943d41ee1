// Port setup: a full-screen choice of the MPU-401's base port among 0x300,
// 0x310, 0x320, 0x330 and 0x340, stored as one little-endian 16-bit word in
// "qvxtrack.cfg", and the reading and range check of that file at start-up.
// The screen opens on the port the file holds; without one (or with a port
// that is not among the choices) on the first port where an interface
// answers, and on 0x300 when none does.
//
// The setup runs only for a person at the console: when standard input or
// output is not the console (int 21h AX=4400h: keys from a file, a pipe or
// /dev/null; the screen going to a file), nobody could see the choice or
// make it, so it says why and leaves the file as it was. The file is read
// and written without ever waiting (a FIFO under its name is no file).
#include "setup/setup.h"

#include <cstdio>

#include "platform/keycodes.h"
#include "console/textutil.h"
#include "midi/mpu401.h"
#include "platform/files/dosfile.h"
#include "platform/pc.h"

int16_t mpu_port = 0;
int16_t config_written = 0;

namespace {

const char kConfigName[] = "qvxtrack.cfg";
constexpr int16_t kFirstPort = 0x300;
constexpr int16_t kLastPort = 0x340;
constexpr int kChoices = 5;


void DrawChoices(int sel) {
  for (int i = 0; i < kChoices; ++i) {
    SetTextBackground(static_cast<int8_t>(i == sel ? 1 : 2));
    const auto y = static_cast<int16_t>(9 + 2 * i);
    Printf(38, y, "0x");
    PrintNum(40, y, static_cast<int16_t>(300 + 10 * i));
  }
}

// Writes mpu_port into the configuration file. 1 when all of it was
// written and the file closed cleanly.
int WriteConfig() {
  if (!MayReplace(kConfigName)) return 0;
  std::FILE* f = std::fopen(kConfigName, "wb");
  if (f == nullptr) return 0;
  const uint16_t word = static_cast<uint16_t>(mpu_port);
  const uint8_t bytes[2] = {static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)};
  int ok = std::fwrite(bytes, 1, 2, f) == 2 ? 1 : 0;
  if (std::fclose(f) != 0) ok = 0;
  return ok;
}

// The entry the screen opens on.
int FirstChoice() {
  uint8_t bytes[2] = {0, 0};
  if (ReadWholeFile(kConfigName, bytes, 2) == 2) {
    const int port = bytes[0] | (bytes[1] << 8);
    for (int i = 0; i < kChoices; ++i) {
      if (port == kFirstPort + 16 * i) return i;
    }
  }
  for (int i = 0; i < kChoices; ++i) {
    if (MPU_Detect(static_cast<uint16_t>(kFirstPort + 16 * i))) return i;
  }
  return 0;
}

// 1 when standard handle `handle` is the console.
int IsConsole(uint16_t handle) {
  REGS r{};
  r.ax = 0x4400;
  r.bx = handle;
  Int86(0x21, &r);
  return r.cflag == 0 && (r.dx & 0x81) == 0x81 ? 1 : 0;
}

}  // namespace

void DoSetup() {
  config_written = 0;
  if (!IsConsole(0) || !IsConsole(1)) {
    std::printf("Setup needs a terminal to run on; %s not changed\n", kConfigName);
    std::fflush(stdout);
    return;
  }
  HideCursor();
  ClearScreen();
  DrawWindow(29, 2, 51, 4, 4);
  Printf(31, 3, "QVX Tracker Setup");
  DrawWindow(29, 6, 51, 19, 2);
  Printf(31, 7, "Select MPU-401 port");

  int sel = FirstChoice();
  for (;;) {
    DrawChoices(sel);
    const int key = getch();
    if (key == kExtDown) {
      if (sel < kChoices - 1) ++sel;
    } else if (key == kExtUp) {
      if (sel > 0) --sel;
    } else if (key == kKeyEsc || key == kKeyEnter) {
      break;
    }
  }
  mpu_port = static_cast<int16_t>(kFirstPort + 16 * sel);
  config_written = static_cast<int16_t>(WriteConfig());

  ShowCursor();
  ClearScreen();
  if (!config_written) {
    GotoXY(0, 0);
    std::printf("Cannot write %s\n", kConfigName);
    std::fflush(stdout);
  }
}

int16_t LoadConfig() {
  // Bytes that the file does not hold keep what mpu_port had.
  const uint16_t old = static_cast<uint16_t>(mpu_port);
  uint8_t bytes[2] = {static_cast<uint8_t>(old & 0xFF), static_cast<uint8_t>(old >> 8)};
  if (ReadWholeFile(kConfigName, bytes, 2) < 0) return 1;
  mpu_port = static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
  if (mpu_port >= kFirstPort && mpu_port <= kLastPort) return 0;
  return 2;
}
