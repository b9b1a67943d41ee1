// The machine's command line (options.cpp): the machine options, parsed, and
// the help that lists them.
#pragma once

#include <string>

#include "platform/machine.h"

namespace machine {

struct CommandLine {
  Options options;
  int first_argument = 1;  // the first argument that goes to the program
  bool help = false, version = false, list = false;
  std::string export_path;  // --export=OUT; empty without
  bool midi_out_given = false;
  std::string error;  // empty when the machine options are all valid
};

// Parses the leading machine options of `argv`; the first error ends the
// parse.
CommandLine ParseCommandLine(int argc, char** argv);

// --help of the program `name` (qvxtrack, qvxplay, or any other) on
// standard output.
void PrintHelp(const char* name);

}  // namespace machine
