// The virtual PC's timer at 500 Hz (divisor 2386): how late each run of the
// vector 8 handler comes against the ideal schedule, whether that lateness
// drifts over the run, and what the tick thread costs while the program is
// idle. Also the cost of the services the tick uses most: a port write to the
// MPU-401 and an interruptible point with nothing pending.
//
// QVX_TIMER_SECONDS sets the length of the timer run (default 30).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/pc/bus.h"
#include "platform/pc/cpu.h"
#include "platform/pc/devices.h"
#include "platform/machine.h"
#include "platform/pc.h"

namespace {

constexpr uint32_t kDivisor = 2386;

uint64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

std::vector<uint64_t> run_at, due_at;
size_t runs = 0;
INTERRUPT_HANDLER previous = nullptr;

void Recorder() {
  if (runs < run_at.size()) {
    run_at[runs] = NowNs();
    due_at[runs] = machine::TimerDueNs();
    ++runs;
  }
  ChainInterrupt(previous);
}

double Percentile(std::vector<int64_t> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1));
  return static_cast<double>(v[i]);
}

void BM_Timer500Hz(benchmark::State& state) {
  unsigned seconds = 30;
  if (const char* s = std::getenv("QVX_TIMER_SECONDS")) seconds = static_cast<unsigned>(std::atoi(s));
  if (seconds == 0) seconds = 1;
  run_at.assign(seconds * 520 + 100, 0);
  due_at.assign(run_at.size(), 0);
  uint64_t cpu_ns = 0, wall_ns = 0;
  for (auto _ : state) {
    machine::Boot({.midi_out = "none", .terminal = false});
    outportb(0x43, 0x36);
    outportb(0x40, kDivisor & 0xFF);
    outportb(0x40, kDivisor >> 8);
    delay(50);
    previous = GetVect(8);
    runs = 0;
    SetVect(8, Recorder);
    uint64_t cpu0 = machine::TimerThreadCpuNs(), wall0 = NowNs();
    for (unsigned i = 0; i < seconds * 10; ++i) delay(100);
    cpu_ns = machine::TimerThreadCpuNs() - cpu0;
    wall_ns = NowNs() - wall0;
    SetVect(8, previous);
    machine::Shutdown();
  }
  // Lateness against the ideal schedule from the first run's due time.
  std::vector<int64_t> late(runs);
  // A restart: the timer's own due time leaves the ideal schedule (it is
  // within a nanosecond of it while the timer keeps to it).
  size_t restarts = 0;
  int64_t offset = 0;
  for (size_t k = 0; k < runs; ++k) {
    uint64_t ideal = due_at[0] + machine::TimerTickNs(k, kDivisor);
    late[k] = static_cast<int64_t>(run_at[k] - ideal);
    int64_t off = static_cast<int64_t>(due_at[k] - ideal);
    if (off - offset > 1000 || offset - off > 1000) ++restarts;
    offset = off;
  }
  size_t tenth = runs / 10;
  std::vector<int64_t> head(late.begin(), late.begin() + static_cast<long>(tenth));
  std::vector<int64_t> tail(late.end() - static_cast<long>(tenth), late.end());
  double expected = static_cast<double>(wall_ns) * 1193180.0 / kDivisor / 1e9;
  state.counters["ticks"] = static_cast<double>(runs);
  state.counters["ticks_expected"] = expected;
  state.counters["late_median_us"] = Percentile(late, 0.5) / 1e3;
  state.counters["late_p99_us"] = Percentile(late, 0.99) / 1e3;
  state.counters["late_max_us"] = Percentile(late, 1.0) / 1e3;
  state.counters["drift_us"] = (Percentile(tail, 0.5) - Percentile(head, 0.5)) / 1e3;
  state.counters["restarts"] = static_cast<double>(restarts);
  state.counters["timer_cpu_pct"] = 100.0 * static_cast<double>(cpu_ns) / static_cast<double>(wall_ns);
}
BENCHMARK(BM_Timer500Hz)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_MpuDataWrite(benchmark::State& state) {
  machine::Boot({.midi_out = "none", .terminal = false});
  outportb(0x331, 0x3F);
  (void)inportb(0x330);
  for (auto _ : state) {
    while (inportb(0x331) & 0x40) {
    }
    outportb(0x330, 0x3C);
  }
  machine::Shutdown();
}
BENCHMARK(BM_MpuDataWrite);

void BM_InterruptPointIdle(benchmark::State& state) {
  machine::Boot({.midi_out = "none", .terminal = false});
  for (auto _ : state) machine::InterruptPoint();
  machine::Shutdown();
}
BENCHMARK(BM_InterruptPointIdle);

}  // namespace

BENCHMARK_MAIN();
