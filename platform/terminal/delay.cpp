// The console service delay(ms): waits `ms` milliseconds of the machine's
// clock. On the real clock the wait gives up the processor
// (machine::IdleScope); on the fast clock it moves virtual time on, running
// the ticks that fall due (clock.h). Either is cut short by a pending break,
// which runs at the interruptible point that follows. The screen is first
// brought up to date (Present).
#include <poll.h>
#include <time.h>

#include <cerrno>
#include <chrono>

#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc.h"
#include "platform/terminal/terminal.h"

void delay(unsigned ms) {
  using Clock = std::chrono::steady_clock;
  machine::InterruptPoint();
  machine::terminal::Present();
  if (!machine::ClockPause(static_cast<uint64_t>(ms) * 1000000)) {
    machine::IdleScope idle;
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const auto now = Clock::now();
      if (now >= until) break;
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - now);
      timespec ts{static_cast<time_t>(left.count() / 1000000), static_cast<long>(left.count() % 1000000) * 1000};
      pollfd p{machine::BreakFd(), POLLIN, 0};
      const int r = ppoll(&p, p.fd >= 0 ? 1 : 0, &ts, nullptr);
      if (r > 0) break;  // a break is pending
      if (r < 0 && errno != EINTR) break;
    }
  }
  machine::InterruptPoint();
}
