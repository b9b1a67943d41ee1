// Starting and stopping the virtual PC, for the programs' main() and for
// tests.
#pragma once

#include <cstdint>
#include <string>

#include "platform/midi/midi_out.h"
#include "platform/pc/clock.h"
#include "platform/terminal/terminal.h"  // QueueKeys, for tests

namespace machine {

struct Options {
  uint16_t mpu_port = 0x330;     // --mpu-port=0xNNN
  unsigned xms_kb = 16384;       // --xms=KB; 0: no XMS driver
  midi::Spec midi_out = "auto";  // --midi-out=SPEC: auto, synth, wav:PATH, alsa:NAME, raw:PATH, smf:PATH, none
  bool terminal = true;          // present on the terminal (false for in-process tests)
  ClockKind clock = ClockKind::kReal;  // --clock=real|fast (clock.h)
  std::string soundfont = "";    // --soundfont=PATH for the built-in synthesizer; empty: the default
  bool input_end_hangs_up = false;  // the end of keys from a pipe or file is a hang-up (SIGHUP)
};

// What a program needs of its console. kLines: it writes lines and reads
// keys, and runs as well without a terminal (keys from a file, output into
// one). kFullScreen: it draws a screen and lives on its keys, so standard
// output on a terminal that cannot position the cursor (TERM unset, "dumb" or
// a type without cursor addressing) is refused with one line and exit status
// 1 before anything starts, and the end of keys piped in ends the program as
// a hang-up (SIGHUP) does, once the program has read every key.
enum class ConsoleUse { kLines, kFullScreen };

// The whole life of a program on the machine: parses the machine options
// (leading arguments that begin with "--"; --help, --version and --list-midi
// are answered here), boots the machine, runs `program` with the program name
// and the remaining arguments unchanged, shuts the machine down and returns
// the program's result as the exit status. Every way out (normal end,
// start-up failure, SIGINT, SIGTERM, SIGHUP, crash signals) restores the
// terminal and finishes the MIDI output.
//
// A program that offers --export=OUT.mid|OUT.wav (export.h) passes
// `progress`: how far its work has come, 0 to 1, read with the processor held.
int Run(int argc, char** argv, int (*program)(int, char**), const char* name,
        ConsoleUse use = ConsoleUse::kLines, double (*progress)() = nullptr);

// In-process use by tests: boot with `options`; the calling thread becomes
// the thread that runs the program. Shutdown() stops the timer thread and the
// devices and resets the machine so that it can boot again.
void Boot(const Options& options);
void Shutdown();
// True from a boot to its shutdown.
bool Booted();

}  // namespace machine
