// Processor model: placeholder until interrupts are delivered.
#include "platform/cpu.h"

namespace machine {

void InterruptPoint() {}
IdleScope::IdleScope() {}
IdleScope::~IdleScope() {}

}  // namespace machine
