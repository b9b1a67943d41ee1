// qvxplay on the machine. Before the machine starts, the player's own
// command line is checked: an option after the song file (where it would be
// taken for nothing) and an --export without a song to export are refused
// with one line and the usage line, exit status 1, and nothing is written.
#include <cstdio>
#include <string>

#include "console/textutil.h"
#include "model/song.h"
#include "platform/machine.h"
#include "platform/options.h"
#include "player/player.h"

int PlayerMain(int argc, char** argv);

namespace {

const char kUsage[] = "Usage: qvxplay [MACHINE OPTIONS] [--export=OUT.mid|OUT.wav] [--] /setup | SONGFILE\n";

// How much of the song has played, for the progress line of --export.
double SongProgress() {
  if (playing == 0) return 0.0;
  const double rows = (num_patterns + 1.0) * kRows;
  return (pattern_to_play * static_cast<double>(kRows) + row_to_play) / rows;
}

// The reason the player's arguments are refused, or "" when they are not.
std::string Refused(int argc, char** argv) {
  const machine::CommandLine p = machine::ParseCommandLine(argc, argv);
  if (!p.error.empty() || p.help || p.version || p.list) return "";  // the machine answers these
  const int first = p.first_argument;
  for (int i = first + 1; i < argc; ++i)
    if (argv[i][0] == '-') return std::string(argv[i]) + " after the song file: options go before it";
  if (p.export_path.empty()) return "";
  if (first >= argc) return "--export wants a song file to export";
  if (StringCompare(argv[first], "/setup") == 0) return "--export wants a song file, not " + std::string(argv[first]);
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string refused = Refused(argc, argv);
  if (!refused.empty()) {
    std::fprintf(stderr, "qvxplay: %s\n%s", refused.c_str(), kUsage);
    return 1;
  }
  return machine::Run(argc, argv, PlayerMain, "qvxplay", machine::ConsoleUse::kLines, SongProgress);
}
