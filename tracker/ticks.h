// The editor's clock: the timer ticks counted by a handler that runs in
// front of the playback tick, kTicksPerSecond a second once start-up has set
// the timer.
#pragma once

#include <cstdint>

#include "setup/startup.h"  // kTicksPerSecond

// Ticks counted since the counter was installed (it wraps after 99 days).
extern uint32_t editor_ticks;

// Chains the counter in front of the timer handler installed now (the
// playback tick, after InitTimerHandler). RemoveTimerHandler, which puts
// back the handler from before the playback tick, takes it out again.
void InstallTickCounter();
