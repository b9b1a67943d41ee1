// The signals of a program run on the machine (signals.cpp): break signals
// turned into a Ctrl-Break with a watch on the program's end, the stop and
// continue of job control, crash signals and the end through exit().
#pragma once

namespace machine {

// Installs every handler and starts the signal and stop threads; the calling
// thread is the program's thread. Called once, by Run, before the boot.
void InstallSignals();

}  // namespace machine
