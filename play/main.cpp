#include "model/song.h"
#include "platform/machine.h"
#include "player/player.h"

int PlayerMain(int argc, char** argv);

namespace {

// How much of the song has played, for the progress line of --export.
double SongProgress() {
  if (playing == 0) return 0.0;
  const double rows = (num_patterns + 1.0) * kRows;
  return (pattern_to_play * static_cast<double>(kRows) + row_to_play) / rows;
}

}  // namespace

int main(int argc, char** argv) { return machine::Run(argc, argv, PlayerMain, "qvxplay", machine::ConsoleUse::kLines, SongProgress); }
