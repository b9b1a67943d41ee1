// The start-up and shutdown shared by the editor and the player (see
// startup.h): MPU-401, XMS and pattern bank, the MT-32's programs, the timer
// and the tick, the break handler, and their undoing.
#include "setup/startup.h"

#include <cstdio>

#include "console/textutil.h"
#include "midi/mpu401.h"
#include "model/bank.h"
#include "platform/pc.h"
#include "player/player.h"
#include "setup/setup.h"
#include "songfile/songfile.h"
#include "xms/xms.h"

namespace {

constexpr uint8_t kBreakVector = 0x23;
constexpr unsigned kSettleMs = 300;  // the MT-32 after its reset

INTERRUPT_HANDLER old_break_handler = nullptr;
void (*break_action)() = nullptr;
// Set once shutdown has begun (by a break or the normal end): a break then
// leaves the rest to the machine.
int16_t shutting_down = 0;

void BreakHandler() {
  if (shutting_down) return;
  shutting_down = 1;
  if (break_action != nullptr) break_action();
}

}  // namespace

int16_t StartUp() {
  if (MPU_Init(static_cast<uint16_t>(mpu_port)) == 0) {
    std::printf("MPU-401 or compatible not detected\n");
    return 0;
  }
  std::printf("MPU-401 or compatible detected\n");

  if (XMS_Init() == 0) {
    std::printf("XMS not detected\n");
    return 0;
  }
  XMS_GetVersion();
  std::printf("XMS manager version %d.%d detected\n", xms_info.version_hi, xms_info.version_lo);

  if (XMS_Allocate(&xms_handle, kBankKB) == 0) {
    std::printf("Not enough free XMS\n");
    return 0;
  }
  std::printf("%dkB XMS used\n", kBankKB);
  std::fflush(stdout);

  ClearXMS();
  delay(kSettleMs);
  SendInstruments();
  return 1;
}

void StartTimer() {
  SetTimer(kTicksPerSecond);
  InitTimerHandler();
}

void HookBreak(void (*at_break)()) {
  break_action = at_break;
  shutting_down = 0;
  old_break_handler = GetVect(kBreakVector);
  SetVect(kBreakVector, BreakHandler);
}

void BeginShutdown() { shutting_down = 1; }

void UnhookBreak() { SetVect(kBreakVector, old_break_handler); }

void ShutDown() {
  RemoveTimerHandler();
  ResetTimer();
  XMS_Free(&xms_handle);
  ClearScreen();
  GotoXY(0, 0);
}
