// What one MIDI message costs the thread that sends it (the program's thread
// or the tick, with the processor held), per output: discarded, kept for a
// MIDI file, written to a file, and queued for a FIFO whose reader keeps up
// or has stopped. The last case is the one that must never wait: once the
// queue is full, a message is counted as lost at once.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/machine.h"
#include "platform/midi/midi_out.h"

namespace {

void SendNotes(benchmark::State& state) {
  uint8_t note = 0;
  for (auto _ : state) {
    machine::midi::Send(0x91);
    machine::midi::Send(static_cast<uint8_t>(36 + note % 48));
    machine::midi::Send(static_cast<uint8_t>(note++ & 0x7F));
  }
  state.SetItemsProcessed(state.iterations());
}

void Run(benchmark::State& state, const std::string& spec) {
  machine::Boot({.midi_out = spec, .terminal = false});
  SendNotes(state);
  machine::Shutdown();
}

void BM_SendNone(benchmark::State& state) { Run(state, "none"); }
void BM_SendSmf(benchmark::State& state) { Run(state, "smf:/tmp/qvx-midi-bench.mid"); }
void BM_SendRawFile(benchmark::State& state) { Run(state, "raw:/tmp/qvx-midi-bench.raw"); }

// A FIFO with a reader that reads everything, or that stops after opening.
void Fifo(benchmark::State& state, bool reading) {
  const std::string path = "/tmp/qvx-midi-bench-" + std::to_string(getpid()) + ".fifo";
  mkfifo(path.c_str(), 0600);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    int fd = open(path.c_str(), O_RDONLY);
    char buf[65536];
    while (!done) {
      if (!reading) {
        usleep(1000);
        continue;
      }
      if (read(fd, buf, sizeof buf) <= 0) break;
    }
    // Drains the rest, so that the end does not wait for the patience.
    while (read(fd, buf, sizeof buf) > 0) {
    }
    close(fd);
  });
  machine::Boot({.midi_out = "raw:" + path, .terminal = false});
  SendNotes(state);
  done = true;
  machine::Shutdown();
  reader.join();
  std::remove(path.c_str());
  (void)machine::midi::TakeNotice();
}

void BM_SendRawFifoReading(benchmark::State& state) { Fifo(state, true); }
void BM_SendRawFifoStopped(benchmark::State& state) { Fifo(state, false); }

BENCHMARK(BM_SendNone);
BENCHMARK(BM_SendSmf);
BENCHMARK(BM_SendRawFile);
BENCHMARK(BM_SendRawFifoReading);
BENCHMARK(BM_SendRawFifoStopped);

}  // namespace
