// The editor's main: the port setup or a normal run; start-up checks the
// configuration, the MPU-401 and the XMS driver, prepares the pattern bank,
// the MT-32 and the timer, then runs the command loop until the user quits.
// Ctrl-Break (and SIGINT, SIGTERM, SIGHUP) end the editor as quitting does,
// after writing unsaved work to a rescue file.
#include <cstdio>

#include "tracker/qvxtrack.h"

#include "console/textutil.h"
#include "midi/messages.h"
#include "midi/mpu401.h"
#include "model/bank.h"
#include "model/song.h"
#include "platform/pc.h"
#include "player/player.h"
#include "setup/setup.h"
#include "tracker/editor.h"
#include "tracker/notes.h"
#include "tracker/patterns.h"
#include "tracker/screen.h"
#include "tracker/ticks.h"
#include "tracker/unsaved.h"
#include "xms/xms.h"

namespace {

INTERRUPT_HANDLER old_break_handler = nullptr;
// Set once shutdown has begun: a break then leaves the rest to the machine.
int16_t shutting_down = 0;

void BreakHandler() {
  if (shutting_down) return;
  shutting_down = 1;
  if (playing != 0) StopPlaying();
  AuditionOff();
  // Leave the song whole: finish a pattern insert or delete that was cut
  // short, and take the edits back from the bank when playback or a pattern
  // switch had the edit buffer.
  FinishPatternOperation();
  if (edit_buffer_in_bank) {
    LoadPattern(act_pattern);
    edit_buffer_in_bank = 0;
  }
  RescueSong();
  RemoveTimerHandler();
  ResetTimer();
  XMS_Free(&xms_handle);
  ClearScreen();
  GotoXY(0, 0);
  printf("Bye...\n");
  if (rescue_name[0] != '\0') printf("Unsaved song written to %s\n", rescue_name);
  fflush(stdout);
}

}  // namespace

int TrackerMain(int argc, char** argv) {
  if (argc > 1 && StringCompare(argv[1], "/setup") == 0) {
    DoSetup();
    // Setup has said so when the file could not be written; the run failed.
    return config_written ? 0 : 1;
  }

  const int16_t error = LoadConfig();
  if (error == 1) {
    printf("Run SETUP.BAT first\n");
    return 1;
  }
  if (error == 2) {
    printf("Corrupted configuration file\n");
    return 1;
  }

  if (MPU_Init(static_cast<uint16_t>(mpu_port)) == 0) {
    printf("MPU-401 or compatible not detected\n");
    return 1;
  }
  printf("MPU-401 or compatible detected\n");

  if (XMS_Init() == 0) {
    printf("XMS not detected\n");
    return 1;
  }
  XMS_GetVersion();
  printf("XMS manager version %d.%d detected\n", xms_info.version_hi, xms_info.version_lo);

  const uint16_t xms_allocated = kBankKB;
  if (XMS_Allocate(&xms_handle, xms_allocated) == 0) {
    printf("Not enough free XMS\n");
    return 1;
  }
  printf("%dkB XMS used\n", xms_allocated);
  fflush(stdout);

  ClearXMS();
  MarkSongSaved();
  delay(300);

  for (int i = 0; i < 8; i++) {
    const auto c = static_cast<uint8_t>(i + 1);
    SendProgramChange(MidiChannel(c), instruments[c]);
  }

  SetTimer(500);
  InitTimerHandler();
  InstallTickCounter();
  shutting_down = 0;
  ResetCommandLoop();
  old_break_handler = GetVect(0x23);
  SetVect(0x23, BreakHandler);

  DrawScreen();
  while (quit == 0) EditPattern();

  shutting_down = 1;
  // An auditioned note still sounding would hang on the module.
  AuditionOff();
  RemoveTimerHandler();
  ResetTimer();
  XMS_Free(&xms_handle);
  SetVect(0x23, old_break_handler);
  ClearScreen();
  GotoXY(0, 0);
  printf("Bye...\n");
  fflush(stdout);
  return 0;
}
