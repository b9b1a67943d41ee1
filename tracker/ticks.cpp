// The editor's clock (see ticks.h).
#include "tracker/ticks.h"

#include "platform/pc.h"

uint32_t editor_ticks = 0;

namespace {

constexpr uint8_t kTimerVector = 8;

INTERRUPT_HANDLER next_tick = nullptr;

void CountTick() {
  editor_ticks++;
  if (next_tick != nullptr) ChainInterrupt(next_tick);
}

}  // namespace

void InstallTickCounter() {
  INTERRUPT_HANDLER current = GetVect(kTimerVector);
  // Installing twice would make CountTick chain to itself without end.
  if (current == CountTick) return;
  // Saved before SetVect, so even the first counted tick is passed on to the earlier handler.
  next_tick = current;
  SetVect(kTimerVector, CountTick);
}
