// Signals of a program run by machine::Run (signals.h).
//
// SIGINT, SIGTERM, SIGHUP and SIGQUIT are blocked in
// every thread and taken by a signal thread that turns the first of them into
// a Ctrl-Break (cpu.cpp). Until the program has taken the break, its thread
// is sent SIGURG every 50 ms (a handler that does nothing, installed without
// SA_RESTART), so that a system call it is blocked in (opening a FIFO that
// has no writer, writing to a pipe nobody reads) returns EINTR and the
// program reaches its next interruptible point. A program that has not taken
// the break within 0.9 s of the signal, or has not ended within 3.9 s of it,
// is ended by the signal thread: terminal restored, MIDI output silenced and
// finished, an export's temporary file removed, exit status 128 + signal.
// SIGXFSZ sent from outside is handled as SIGTERM
// is (with its own number in the exit status); the one the kernel sends for a
// write of this process past the file-size limit is ignored, so that write
// fails with EFBIG. SIGTSTP is blocked in every thread too and taken by a
// stop thread: it has the presenter give the terminal back (or, without the
// presenter, gives the terminal the keys come from its own modes back),
// silences the MIDI output, stops the process, and on SIGCONT gives the
// program its terminal again (the screen repainted) once it is the
// terminal's foreground job; playback goes on. A job continued in the
// background (bg, or the SIGCONT that follows kill's SIGTERM) leaves the
// terminal to the shell: no drawing, no keys, no change of its modes, until
// fg; so a stopped program ends on SIGTERM as a running one does.
// Crash signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) restore the
// terminal, silence and finish the MIDI output and remove an export's
// temporary file from an async-signal-safe handler, then take their default
// action. SIGPIPE is ignored while a raw output is open. (A program's own
// exit() is the machine's: machine.cpp.)
#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/export.h"
#include "platform/midi/midi_out.h"
#include "platform/pc/cpu.h"
#include "platform/pc/devices.h"
#include "platform/terminal/term_internal.h"
#include "platform/terminal/terminal.h"

namespace {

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
  machine::exporting::EmergencyAbandon(status - 128);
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

// Whether this process is the terminal's foreground job (or there is no
// terminal to ask): a job continued in the background (bg, or kill's SIGCONT
// after its SIGTERM) must not touch the terminal.
bool InForeground(int fd) {
  const pid_t foreground = tcgetpgrp(fd);
  return foreground < 0 || foreground == getpgrp();
}

void StopThread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigaddset(&set, SIGCONT);
  bool stopped = false;  // the terminal was given back and not yet taken again
  bool presenter = false, tty = false;
  termios mode{};
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (sig == SIGTSTP) {
      presenter = machine::terminal::PresenterGiveBack();
      tty = !presenter && tcgetattr(STDIN_FILENO, &mode) == 0;
      if (!presenter) machine::terminal::KeyboardEmergencyRestore();
      // With the processor held, so that no tick sounds a note between the
      // silence and the stop.
      if (!machine::RunAsInterruptWithin(SilenceAndStop, 200)) SilenceAndStop();
      stopped = true;  // continued: its SIGCONT is taken next
      continue;
    }
    // SIGCONT: the terminal is taken again once the job is in the
    // foreground (at once, or at a later fg).
    if (!stopped || !InForeground(presenter ? STDOUT_FILENO : STDIN_FILENO)) continue;
    stopped = false;
    if (tty) tcsetattr(STDIN_FILENO, TCSADRAIN, &mode);
    if (presenter) machine::terminal::PresenterTakeBack();
  }
}

void CrashHandler(int sig) {
  machine::terminal::EmergencyRestore();
  machine::midi::EmergencyFinish();
  machine::exporting::EmergencyAbandon(0);
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

namespace machine {

void InstallSignals() {
  program_pthread = pthread_self();
  // A SIGTSTP ignored from the start (a job without job control) stays so;
  // otherwise it is blocked in every thread, as the break signals are, and
  // taken by the stop thread.
  struct sigaction tstp_before{};
  sigaction(SIGTSTP, nullptr, &tstp_before);
  const bool job_control = tstp_before.sa_handler != SIG_IGN;
  sigset_t set = BreakSignals();
  if (job_control) {
    sigaddset(&set, SIGTSTP);
    sigaddset(&set, SIGCONT);  // still continues the process; taken by the stop thread
  }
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
}

}  // namespace machine
