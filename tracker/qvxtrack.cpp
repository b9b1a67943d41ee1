// The editor's main: the port setup or a normal run; start-up checks the
// configuration, the MPU-401 and the XMS driver, prepares the pattern bank,
// the MT-32 and the timer, opens the song named on the command line, then
// runs the command loop until the user quits.
// Ctrl-Break (and SIGINT, SIGTERM, SIGHUP) end the editor as quitting does,
// after writing unsaved work to a rescue file.
#include <cstdio>

#include "tracker/qvxtrack.h"

#include "console/textutil.h"
#include "model/bank.h"
#include "model/song.h"
#include "player/player.h"
#include "setup/setup.h"
#include "setup/startup.h"
#include "tracker/editor.h"
#include "tracker/notes.h"
#include "tracker/patterns.h"
#include "tracker/screen.h"
#include "tracker/songdlg.h"
#include "tracker/ticks.h"
#include "tracker/unsaved.h"

namespace {

// A break ends the editor as quitting does, after writing unsaved work to a
// rescue file.
void AtBreak() {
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
  ShutDown();
  printf("Bye...\n");
  if (rescue_name[0] != '\0') printf("Unsaved song written to %s\n", rescue_name);
  if (rescue_lost) printf("Unsaved song could not be written to a rescue file\n");
  fflush(stdout);
}

}  // namespace

int TrackerMain(int argc, char** argv) {
  if (argc > 1 && StringCompare(argv[1], "/setup") == 0) {
    DoSetup();
    // Setup has said so when the file could not be written; the run failed.
    return config_written ? 0 : 1;
  }

  // One song at most: a second name is most often a name with spaces that
  // lost its quotes, and an option after the song a machine option too late.
  if (argc > 2) {
    if (argv[2][0] == '-' && argv[2][1] == '-') {
      printf("Options go before the song: %s\n", argv[2]);
    } else {
      printf("One song at a time; put a name with spaces in quotes\n");
    }
    return 1;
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

  if (!StartUp()) return 1;
  StartTimer();
  // The song named on the command line, refused before the screen is drawn
  // when it cannot be used; the line saying why stays on the cleared screen.
  const char* song = argc > 1 ? argv[1] : nullptr;
  song_name[0] = 0;
  int16_t opened = 0;
  if (song != nullptr) {
    char why[FILENAME_MAX + 64];
    opened = OpenSong(song, why, static_cast<int>(sizeof why));
    if (opened == 0) {
      ShutDown();
      printf("%s\n", why);
      return 1;
    }
  }
  MarkSongSaved();
  InstallTickCounter();
  ResetCommandLoop();
  HookBreak(AtBreak);

  DrawScreen();
  if (opened == 2) ShowNameMessage("New song ", song_name);
  while (quit == 0) EditPattern();

  BeginShutdown();
  // An auditioned note still sounding would hang on the module.
  AuditionOff();
  ShutDown();
  UnhookBreak();
  printf("Bye...\n");
  fflush(stdout);
  return 0;
}
