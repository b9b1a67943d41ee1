// The virtual PC as a whole: command line, boot, run, shutdown and signals.
//
// Command line: machine options come first, each beginning with "--"
// (--mpu-port=0xNNN, --xms=KB, --midi-out=SPEC, --clock=real|fast, --list-midi, --help,
// --version, and --export=OUT for a program that offers it (export.h); "--"
// ends them); everything after them goes to the program unchanged, with
// argv[0] in front. An unknown or malformed option is a one-line error and
// exit status 1.
//
// Boot: the bus is cleared, the program's thread takes the processor, the
// MIDI output is opened and its lines for the start (the port chosen, a
// missing sequencer) go to standard error, then the devices attach (timer
// with the machine's vector 8 handler, MPU-401, XMS driver), the terminal
// opens and the timer starts. Shutdown, in order: the timer thread stops, the
// MIDI output is drained and finished, the terminal is closed, the XMS blocks
// are freed and the processor is given up; the MIDI output's lines for the
// end (no sequencer, bytes lost, a failed write) go to standard error after
// that. An output that failed at the end (a MIDI file that could not be
// written) makes a program's status 0 into 1.
//
// Signals (Run only): SIGINT, SIGTERM, SIGHUP and SIGQUIT are blocked in
// every thread and taken by a signal thread that turns the first of them into
// a Ctrl-Break (cpu.cpp). Until the program has taken the break, its thread
// is sent SIGURG every 50 ms (a handler that does nothing, installed without
// SA_RESTART), so that a system call it is blocked in (opening a FIFO that
// has no writer, writing to a pipe nobody reads) returns EINTR and the
// program reaches its next interruptible point. A program that has not taken
// the break within 0.9 s of the signal, or has not ended within 3.9 s of it,
// is ended by the signal thread: terminal restored, MIDI output silenced and
// finished, exit status 128 + signal. SIGXFSZ sent from outside is handled as SIGTERM
// is (with its own number in the exit status); the one the kernel sends for a
// write of this process past the file-size limit is ignored, so that write
// fails with EFBIG. SIGTSTP is blocked in every thread too and taken by a
// stop thread: it has the presenter give the terminal back (or, without the
// presenter, gives the terminal the keys come from its own modes back),
// silences the MIDI output, stops the process, and on SIGCONT gives the
// program its terminal again (the screen repainted); playback goes on.
// Crash signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) restore the
// terminal and silence and finish the MIDI output from an async-signal-safe
// handler, then take their default action. SIGPIPE is ignored while a raw
// output is open.
#include "platform/machine.h"

#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/pc/bus.h"
#include "platform/pc/cpu.h"
#include "platform/pc/devices.h"
#include "platform/files/export.h"
#include "platform/midi/midi_out.h"
#include "platform/audio/synth.h"
#include "platform/terminal/term_internal.h"
#include "platform/terminal/terminal.h"

#ifndef QVX_VERSION
#define QVX_VERSION "unknown"
#endif

namespace {

bool booted = false;
bool terminal_open = false;
const char* program_name = "qvx";

bool midi_failed = false;

// Lines from the MIDI output, each with the program's name in front.
void PrintNotice(const std::string& lines) {
  for (size_t at = 0, nl; (nl = lines.find('\n', at)) != std::string::npos; at = nl + 1)
    std::fprintf(stderr, "%s: %s\n", program_name, lines.substr(at, nl - at).c_str());
}

// With `strict`, a MIDI output that cannot be opened stops the boot (false,
// the reason in `*error`, nothing left to undo but Shutdown()).
bool BootChecked(const machine::Options& options, bool strict, std::string* error) {
  machine::Shutdown();
  machine::UnmapAllPorts();
  for (int i = 0; i < 256; ++i) machine::SetService(static_cast<uint8_t>(i), {});
  machine::ClearFarEntries();
  machine::ResetMemory();
  machine::ClockBoot(options.clock);
  machine::TakeCpu();
  machine::SetBreakExit(machine::ExitAfterBreak);
  booted = true;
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
  terminal_open = true;
  machine::TimerStart();
  return ok;
}

// ---- Command line ----------------------------------------------------------

struct Parsed {
  machine::Options options;
  int first_argument = 1;
  bool help = false, version = false, list = false;
  std::string export_path;
  bool midi_out_given = false;
  std::string error;
};

bool ParseHexPort(const char* text, uint16_t* port) {
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  if (*text == 0) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(text, &end, 16);
  if (errno != 0 || *end != 0 || v < 0x100 || v > 0xFFFE) return false;
  *port = static_cast<uint16_t>(v);
  return true;
}

bool ParseKb(const char* text, unsigned* kb) {
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != 0 || v > 65535) return false;
  *kb = static_cast<unsigned>(v);
  return true;
}

Parsed ParseCommandLine(int argc, char** argv) {
  Parsed p;
  int i = 1;
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0) break;
    if (arg == "--") {
      ++i;
      break;
    }
    auto value = [&](const char* option) -> const char* {
      size_t n = std::strlen(option);
      return arg.compare(0, n, option) == 0 ? argv[i] + n : nullptr;
    };
    if (arg == "--help") {
      p.help = true;
    } else if (arg == "--version") {
      p.version = true;
    } else if (arg == "--list-midi") {
      p.list = true;
    } else if (const char* v = value("--mpu-port=")) {
      if (!ParseHexPort(v, &p.options.mpu_port))
        p.error = "--mpu-port wants a hexadecimal port from 0x100 to 0xFFFE, not \"" + std::string(v) + "\"";
    } else if (const char* v2 = value("--xms=")) {
      if (!ParseKb(v2, &p.options.xms_kb))
        p.error = "--xms wants a number of KB from 0 to 65535, not \"" + std::string(v2) + "\"";
    } else if (const char* v3 = value("--midi-out=")) {
      p.options.midi_out = v3;
      p.midi_out_given = true;
      if (!machine::midi::ValidSpec(p.options.midi_out))
        p.error = "--midi-out wants " + machine::midi::Forms() + ", not \"" + std::string(v3) + "\"";
    } else if (const char* v6 = value("--export=")) {
      p.export_path = v6;
      if (p.export_path.empty()) p.error = "--export wants a file name ending in .mid or .wav";
    } else if (const char* v4 = value("--clock=")) {
      if (std::strcmp(v4, "real") == 0) {
        p.options.clock = machine::ClockKind::kReal;
      } else if (std::strcmp(v4, "fast") == 0) {
        p.options.clock = machine::ClockKind::kFast;
      } else {
        p.error = "--clock wants real or fast, not \"" + std::string(v4) + "\"";
      }
    } else if (const char* v5 = value("--soundfont=")) {
      p.options.soundfont = v5;
      if (p.options.soundfont.empty()) p.error = "--soundfont wants the path of a SoundFont file";
    } else if (arg == "--mpu-port" || arg == "--xms" || arg == "--midi-out" || arg == "--clock" ||
               arg == "--soundfont") {
      p.error = arg + " wants its value after \"=\" (--help lists the options)";
    } else {
      p.error = "unknown option " + arg + " (--help lists the options)";
    }
    if (!p.error.empty()) break;
  }
  p.first_argument = i;
  return p;
}

void PrintHelp(const char* name) {
  std::string n = name;
  if (n == "qvxtrack") {
    std::printf("Usage: qvxtrack [MACHINE OPTIONS] [--] [/setup]\n"
                "The QVX Tracker pattern editor for the Roland MT-32.\n"
                "  /setup            choose the MPU-401 port and store it in qvxtrack.cfg\n");
  } else if (n == "qvxplay") {
    std::printf("Usage: qvxplay [MACHINE OPTIONS] [--export=OUT.mid|OUT.wav] [--] /setup | SONGFILE\n"
                "Plays a QVX Tracker song on the Roland MT-32 until its end or a key.\n"
                "  /setup            choose the MPU-401 port and store it in qvxtrack.cfg\n"
                "  SONGFILE          the song file to play\n"
                "  --export=OUT.mid  write the whole song at once into a Standard MIDI File\n"
                "  --export=OUT.wav  or into a WAV file by the built-in synthesizer, and exit\n");
  } else {
    std::printf("Usage: %s [MACHINE OPTIONS] [--] [ARGUMENTS]\n", name);
  }
  std::printf("Machine options (before the program's arguments):\n"
              "  --mpu-port=0xNNN  I/O port of the MPU-401 (default 0x330)\n"
              "  --xms=KB          free extended memory in KB, 0 for no XMS driver (default 16384)\n"
              "  --midi-out=SPEC   where the MIDI goes (default auto):\n"
              "%s"
              "  --clock=real|fast real: the machine keeps time with the host (default); fast: it\n"
              "                    keeps a time of its own and runs through every pause at once\n"
              "  --soundfont=PATH  the built-in synthesizer's SoundFont (default\n"
              "                    %s)\n"
              "  --list-midi       list the ports auto chooses from, and exit\n"
              "  --help            show this help, and exit\n"
              "  --version         show the version, and exit\n"
              "  --                end of the machine options\n",
              machine::midi::Help(22).c_str(), machine::synth::DefaultSoundfont());
}

// ---- Signals ---------------------------------------------------------------

// How long the program has to take a break before the signal thread ends the
// process itself, and how much longer its orderly end (break handler, rescue
// file, shutdown) may take, both counted from the signal.
constexpr auto kTakeWithin = std::chrono::milliseconds(900);
constexpr auto kEndWithin = std::chrono::seconds(3);
constexpr auto kPokeEvery = std::chrono::milliseconds(50);
// Sent to the program's thread to cut a blocking system call short.
constexpr int kPokeSignal = SIGURG;

pthread_t program_pthread;

sigset_t BreakSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
  return set;
}

[[noreturn]] void ExitNow(int status) {
  machine::terminal::EmergencyRestore();
  machine::midi::EmergencyFinish();
  _exit(status);
}

// The signal that `info` stands for: SIGXFSZ arrives here as a SIGTERM that
// the process queued to itself with the real number as its value.
int SignalOf(const siginfo_t& info) {
  if (info.si_signo == SIGTERM && info.si_code == SI_QUEUE && info.si_pid == getpid()) return info.si_value.sival_int;
  return info.si_signo;
}

// Takes the first break signal, asks the program for a break, then watches
// it end: while the program has not taken the break its thread is poked out
// of any blocking system call; a program that has not taken it within
// kTakeWithin, or not ended by kTakeWithin + kEndWithin, is ended from here.
// Later signals change nothing.
void SignalThread() {
  sigset_t set = BreakSignals();
  siginfo_t info{};
  while (sigwaitinfo(&set, &info) < 0) {
  }
  const int sig = SignalOf(info);
  const auto start = std::chrono::steady_clock::now();
  machine::RequestBreak(sig);
  for (;;) {
    timespec ts{0, std::chrono::nanoseconds(kPokeEvery).count()};
    sigtimedwait(&set, &info, &ts);
    const auto waited = std::chrono::steady_clock::now() - start;
    if (!machine::BreakTaken()) {
      if (waited >= kTakeWithin) ExitNow(128 + sig);
      pthread_kill(program_pthread, kPokeSignal);
    } else if (waited >= kTakeWithin + kEndWithin) {
      ExitNow(128 + sig);
    }
  }
}

void PokeHandler(int) {}

// SIGXFSZ: a write of this process past the file-size limit fails with EFBIG
// (a failed save, nothing more); one sent from outside ends the program as
// SIGTERM does, through the signal thread.
void FileSizeHandler(int, siginfo_t* info, void*) {
  const pid_t self = getpid();
  if (info->si_pid == self) return;
  const int saved = errno;
  union sigval value;
  value.sival_int = SIGXFSZ;
  sigqueue(self, SIGTERM, value);
  errno = saved;
}

// SIGTSTP (blocked in every thread, taken here): the terminal given back
// (the presenter's normal screen and the shell's modes, or the modes the keys
// came in), the notes silenced, then the process stopped by the signal's
// default action; on SIGCONT the program's terminal again. Playback goes on.
void SilenceAndStop() {
  machine::midi::Silence();
  // ncurses installs a handler of its own: the default stop is wanted.
  signal(SIGTSTP, SIG_DFL);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  raise(SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr);  // stopped here until SIGCONT
  pthread_sigmask(SIG_BLOCK, &tstp, nullptr);
}

void StopThread() {
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  for (;;) {
    int sig = 0;
    if (sigwait(&tstp, &sig) != 0) continue;
    const bool presenter = machine::terminal::PresenterGiveBack();
    termios mode{};
    const bool tty = !presenter && tcgetattr(STDIN_FILENO, &mode) == 0;
    if (!presenter) machine::terminal::KeyboardEmergencyRestore();
    // With the processor held, so that no tick sounds a note between the
    // silence and the stop.
    if (!machine::RunAsInterruptWithin(SilenceAndStop, 200)) SilenceAndStop();
    if (tty) tcsetattr(STDIN_FILENO, TCSADRAIN, &mode);
    if (presenter) machine::terminal::PresenterTakeBack();
  }
}

void CrashHandler(int sig) {
  machine::terminal::EmergencyRestore();
  machine::midi::EmergencyFinish();
  signal(sig, SIG_DFL);
  raise(sig);
}

void AtExit() {
  // A program that calls exit() itself still shuts the machine down, or at
  // least leaves a usable terminal and its MIDI file.
  if (!booted) return;
  if (machine::IsProgramThread()) {
    std::fflush(stdout);
    machine::Shutdown();
  } else {
    machine::terminal::EmergencyRestore();
    machine::midi::EmergencyFinish();
  }
}

void InstallSignals() {
  program_pthread = pthread_self();
  // A SIGTSTP ignored from the start (a job without job control) stays so;
  // otherwise it is blocked in every thread, as the break signals are, and
  // taken by the stop thread.
  struct sigaction tstp_before{};
  sigaction(SIGTSTP, nullptr, &tstp_before);
  const bool job_control = tstp_before.sa_handler != SIG_IGN;
  sigset_t set = BreakSignals();
  if (job_control) sigaddset(&set, SIGTSTP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(SignalThread).detach();
  if (job_control) std::thread(StopThread).detach();

  struct sigaction poke{};
  poke.sa_handler = PokeHandler;  // no SA_RESTART: the system call returns EINTR
  sigemptyset(&poke.sa_mask);
  sigaction(kPokeSignal, &poke, nullptr);

  struct sigaction fsize{};
  fsize.sa_sigaction = FileSizeHandler;
  sigemptyset(&fsize.sa_mask);
  fsize.sa_flags = SA_SIGINFO | SA_RESTART;
  sigaction(SIGXFSZ, &fsize, nullptr);

  static std::vector<char> alt_stack(1 << 16);
  stack_t ss{};
  ss.ss_sp = alt_stack.data();
  ss.ss_size = alt_stack.size();
  sigaltstack(&ss, nullptr);
  struct sigaction sa{};
  sa.sa_handler = CrashHandler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
  std::atexit(AtExit);
}

}  // namespace

namespace machine {

void Boot(const Options& options) {
  ClearBreak();
  std::string error;
  if (!BootChecked(options, false, &error)) std::fprintf(stderr, "%s: %s; MIDI output discarded\n", program_name, error.c_str());
}

void Shutdown() {
  if (!booted) return;
  TimerStop();
  if (!midi::Finish()) midi_failed = true;
  if (terminal_open) terminal::Close();
  terminal_open = false;
  XmsDetach();
  LeaveCpu();
  booted = false;
  PrintNotice(midi::TakeNotice());
}

int Run(int argc, char** argv, int (*program)(int, char**), const char* name, ConsoleUse use,
        double (*progress)()) {
  program_name = name;
  Parsed p = ParseCommandLine(argc, argv);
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
    midi::List(stdout);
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
  std::string error;
  if (export_run && !exporting::Prepare(p.export_path, &p.options, &error)) {
    std::fprintf(stderr, "%s: %s\n", name, error.c_str());
    return 1;
  }
  InstallSignals();
  if (!BootChecked(p.options, true, &error)) {
    Shutdown();
    exporting::Abandon();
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
  if (midi_failed && result == 0) result = 1;  // e.g. a MIDI file that could not be written
  if (export_run) result = exporting::End(result);
  return result;
}

[[noreturn]] void ExitAfterBreak(int sig) {
  Shutdown();
  exporting::Abandon();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(128 + sig);
}

}  // namespace machine
