// The player: loads the song file named on the command line into its own
// pattern bank and plays it from its first pattern to its end, or until a
// key is pressed, with the position on one status line. "/setup" (or any
// leading part of it) runs the port setup instead.
//
// A song file that cannot be opened or read (missing, no permission, a loop
// of links, a FIFO without a writer, a device) ends the player with
// "Cannot open NAME: reason" on the cleared screen, where it stays readable.
//
// Exit status: 0 when a song played to its end or was stopped by a key, when
// setup stored the port, and for a run without a song; 1 for every failure, a
// song file that cannot be opened and a configuration file that setup could
// not write among them. Ctrl-Break (and SIGINT, SIGTERM, SIGHUP, SIGQUIT)
// silences the MT-32 and restores the timer before the program ends.
#include <cstdio>

#include "console/textutil.h"
#include "model/song.h"
#include "platform/files/dosfile.h"
#include "platform/pc.h"
#include "player/player.h"
#include "setup/setup.h"
#include "setup/startup.h"
#include "songfile/songfile.h"

int PlayerMain(int argc, char** argv);

namespace {

const char kBanner[] = "QVX File Player 1.0 - plays QVX Tracker songs on the MT-32";

// Ends a run before anything was set up: the cursor is shown again.
int End(int status) {
  ShowCursor();
  std::fflush(stdout);
  return status;
}

// Undoes the prepared phase (the tick, the timer rate, the bank, the
// screen) and shows the cursor again.
void Finish() {
  ShutDown();
  ShowCursor();
  std::fflush(stdout);
}

// A break silences the MT-32 and restores the timer before the program ends.
void AtBreak() {
  StopPlaying();
  Finish();
}

// The title line in bright white, at the cursor's line 0 where the cleared
// screen put it; the text goes to standard output as well.
void PrintBanner() {
  std::printf("%s\r\n", kBanner);
  std::fflush(stdout);
  SetTextColor(15);
  Printf(0, 0, kBanner);
}

// Plays the loaded song until its end or a key. The status line is rewritten
// only when the position has changed.
void Play() {
  int shown_pattern = -1;
  int shown_row = -1;
  for (;;) {
    if (kbhit()) break;
    StartPlaying(0);
    if (playing == 2) {
      std::printf("Song finished\n");
      break;
    }
    if (pattern_to_play != shown_pattern || row_to_play != shown_row) {
      shown_pattern = pattern_to_play;
      shown_row = row_to_play;
      ShowNfo();
    }
    // The status line changes only with the row.
    WaitForNextRow();
  }
  StopPlaying();
}

}  // namespace

int PlayerMain(int argc, char** argv) {
  const char* song = argc > 1 ? argv[1] : nullptr;
  if (song != nullptr && StringCompare(song, "/setup") == 0) {
    DoSetup();
    // Setup has said so when the file could not be written; the run failed.
    return config_written ? 0 : 1;
  }

  ClearScreen();
  GotoXY(0, 0);
  HideCursor();

  const int16_t config = LoadConfig();
  if (config == 1) {
    std::printf("Run QVXPLAY /setup first\n");
    return End(1);
  }
  if (config == 2) {
    std::printf("Corrupted configuration file\n");
    return End(1);
  }
  if (song == nullptr) return End(0);

  PrintBanner();
  if (!StartUp()) return End(1);
  StartTimer();
  HookBreak(AtBreak);

  int status = 0;
  const int8_t loaded = LoadSong(song);
  if (loaded == 1) {
    std::printf("Song loaded successfully, enjoy your MT-32...\n");
    std::fflush(stdout);
    Play();
  } else {
    if (loaded == 2) std::printf("Not a functional QVX file\n");
    status = 1;
  }

  BeginShutdown();
  Finish();
  UnhookBreak();
  // On the cleared screen, so that it is what stays readable.
  if (loaded == 0) {
    std::printf("Cannot open %s: %s\n", song, FileError());
    std::fflush(stdout);
  }
  return status;
}
