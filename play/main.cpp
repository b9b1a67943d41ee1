#include "model/song.h"
#include "platform/machine.h"
#include "player/player.h"

int PlayerMain(int argc, char** argv);

namespace {

// How much of the song has played, for the progress line of --export.
double SongProgress() {
  if (playing == 0) return 0.0;
  const double rows = (num_patterns + 1) * 64.0;
  return (pattern_to_play * 64.0 + row_to_play) / rows;
}

}  // namespace

int main(int argc, char** argv) { return machine::Run(argc, argv, PlayerMain, "qvxplay", machine::ConsoleUse::kLines, SongProgress); }
