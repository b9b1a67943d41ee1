// The virtual PC as a whole: boot, run and shutdown. The command line is
// options.cpp's, the signals are signals.cpp's.
//
// Run: the machine options parsed (an unknown or malformed one is a one-line
// error and exit status 1), the signals installed, the machine booted, the
// program run with argv[0] and the arguments after the machine options.
//
// Boot: the bus is cleared, the program's thread takes the processor, the
// MIDI output is opened and its lines for the start (the port chosen, a
// missing sequencer) go to standard error, then the devices attach (timer
// with the machine's vector 8 handler, MPU-401, XMS driver), the terminal
// opens and the timer starts. Shutdown, in order: the timer thread stops, the
// MIDI output is drained and finished, the terminal is closed, the XMS blocks
// are freed and the processor is given up; the terminal's lines for the end
// (standard output that was lost) and the MIDI output's (no sequencer, bytes
// lost, a failed write) go to standard error after that, each with the
// program's name in front. An output that failed at the end (a MIDI file that could not be
// written) makes a program's status 0 into 1.
#include "platform/machine.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/audio/synth.h"
#include "platform/export.h"
#include "platform/midi/midi_out.h"
#include "platform/options.h"
#include "platform/pc/bus.h"
#include "platform/pc/cpu.h"
#include "platform/pc/devices.h"
#include "platform/signals.h"
#include "platform/terminal/terminal.h"

#ifndef QVX_VERSION
#define QVX_VERSION "unknown"
#endif

namespace {

struct Machine {
  const char* program_name = "qvx";
  bool booted = false;
  bool terminal_open = false;
  bool midi_failed = false;  // an output failed at its end (Shutdown)
  bool exporting = false;    // --export: its final line names the file
};
Machine m;

// Lines from the MIDI output, each with the program's name in front. An
// export leaves out the output's "MIDI output: ..." line: the export names
// its file in its own final line, and a failed one says only why.
void PrintNotice(const std::string& lines) {
  for (size_t at = 0, nl; (nl = lines.find('\n', at)) != std::string::npos; at = nl + 1) {
    const std::string line = lines.substr(at, nl - at);
    if (m.exporting && line.rfind("MIDI output: ", 0) == 0) continue;
    std::fprintf(stderr, "%s: %s\n", m.program_name, line.c_str());
  }
}

// Ends the process after a break (SetBreakExit): shuts the machine down in
// order, flushes standard output and exits with 128 + `sig`.
[[noreturn]] void ExitAfterBreak(int sig) {
  machine::Shutdown();
  machine::exporting::Abandon(sig);
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(128 + sig);
}

// With `strict`, a MIDI output that cannot be opened stops the boot (false,
// the reason in `*error`, nothing left to undo but Shutdown()).
bool BootChecked(const machine::Options& options, bool strict, std::string* error) {
  machine::Shutdown();
  machine::BusReset();
  machine::ClockBoot(options.clock);
  machine::TakeCpu();
  machine::SetBreakExit(ExitAfterBreak);
  m.booted = true;
  machine::synth::SetSoundfont(options.soundfont);
  bool ok = machine::midi::Open(options.midi_out, error);
  PrintNotice(machine::exporting::Named(machine::midi::TakeStartNotice()));  // before the screen opens
  if (!ok && strict) return false;
  machine::TimerAttach();
  machine::MpuAttach(options.mpu_port);
  machine::XmsAttach(options.xms_kb);
  const bool test = !options.terminal;
  machine::DosAttach(test || isatty(STDIN_FILENO), test || isatty(STDOUT_FILENO), test || isatty(STDERR_FILENO));
  machine::terminal::Open(options.terminal, options.input_end_hangs_up);
  m.terminal_open = true;
  machine::TimerStart();
  return ok;
}

// A program that calls exit() itself still shuts the machine down, or at
// least leaves a usable terminal and its MIDI file; an export it cut short
// leaves no temporary file.
void AtExit() {
  if (m.booted) {
    if (machine::IsProgramThread()) {
      std::fflush(stdout);
      machine::Shutdown();
    } else {
      machine::terminal::EmergencyRestore();
      machine::midi::EmergencyFinish();
    }
  }
  machine::exporting::EmergencyAbandon(0);
}

}  // namespace

namespace machine {

bool Booted() { return m.booted; }

void Boot(const Options& options) {
  ClearBreak();
  std::string error;
  if (!BootChecked(options, false, &error)) std::fprintf(stderr, "%s: %s; MIDI output discarded\n", m.program_name, error.c_str());
}

void Shutdown() {
  if (!m.booted) return;
  TimerStop();
  if (!midi::Finish()) m.midi_failed = true;
  if (m.terminal_open) terminal::Close();
  m.terminal_open = false;
  XmsDetach();
  LeaveCpu();
  m.booted = false;
  PrintNotice(terminal::TakeNotice());
  PrintNotice(exporting::Named(midi::TakeNotice()));
}

int Run(int argc, char** argv, int (*program)(int, char**), const char* name, ConsoleUse use,
        double (*progress)()) {
  m.program_name = name;
  CommandLine p = ParseCommandLine(argc, argv);
  const bool export_run = p.error.empty() && !p.export_path.empty();
  if (export_run && progress == nullptr) p.error = "unknown option --export (--help lists the options)";
  if (export_run && p.midi_out_given) p.error = "--export writes its own file; leave out --midi-out";
  if (!p.error.empty()) {
    std::fprintf(stderr, "%s: %s\n", name, p.error.c_str());
    return 1;
  }
  if (p.help) {
    PrintHelp(name);
    return 0;
  }
  if (p.version) {
    std::printf("%s %s\n", name, QVX_VERSION);
    return 0;
  }
  if (p.list) {
    synth::SetSoundfont(p.options.soundfont);
    midi::List(p.options.midi_out, stdout);
    return 0;
  }
  if (use == ConsoleUse::kFullScreen) {
    std::string why;
    if (isatty(STDOUT_FILENO) == 1 && !terminal::CanPositionCursor(&why)) {
      std::fprintf(stderr, "%s: %s\n", name, why.c_str());
      return 1;
    }
    p.options.input_end_hangs_up = true;
  }
  // The signals first, so that no signal ends the run by default once an
  // export's temporary file exists.
  InstallSignals();
  std::atexit(AtExit);
  std::string error;
  m.exporting = export_run;
  if (export_run && !exporting::Prepare(p.export_path, name, &p.options, &error)) {
    std::fprintf(stderr, "%s: %s\n", name, error.c_str());
    return 1;
  }
  if (!BootChecked(p.options, true, &error)) {
    Shutdown();
    exporting::Abandon(0);
    std::fprintf(stderr, "%s: %s\n", name, error.c_str());
    return 1;
  }
  if (export_run) exporting::Begin(progress);
  std::vector<char*> args;
  args.push_back(argc > 0 ? argv[0] : const_cast<char*>(name));
  for (int i = p.first_argument; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  int result = program(static_cast<int>(args.size() - 1), args.data());
  std::fflush(stdout);
  Shutdown();
  if (export_run) return exporting::End(result, m.midi_failed);
  if (m.midi_failed && result == 0) result = 1;  // e.g. a MIDI file that could not be written
  return result;
}


}  // namespace machine
