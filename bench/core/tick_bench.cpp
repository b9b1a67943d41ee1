// Cost of one sequencer tick: a row without notes, and a row in which all 12
// tracks cut their previous note and sound a new one (72 MIDI bytes), into an
// MPU-401 that discards what it is sent.
#include <benchmark/benchmark.h>

#include "midi/mpu401.h"
#include "model/bank.h"
#include "platform/pc/bus.h"
#include "player/player.h"

namespace {

void Prepare(int16_t ticks_per_row, bool full_rows) {
  machine::MapPort(0x330, {}, [](uint16_t, uint8_t v) { benchmark::DoNotOptimize(v); });
  machine::MapPort(0x331, [](uint16_t) { return uint8_t{0xBF}; }, {});
  iDataPort = 0x330;
  iStatusPort = 0x331;
  ClearPattern();
  if (full_rows) {
    for (uint8_t t = 0; t < kTracks; ++t)
      for (uint8_t r = 0; r < kRows; ++r)
        SetRecord(t, r, static_cast<uint8_t>(40 + (r % 2) * 12 + t), 0xFF, static_cast<uint8_t>(t % 9), 0, 0);
  }
  pattern2 = pattern;
  speed = ticks_per_row;
  num_patterns = 99;
  OldTimerHandler = nullptr;
}

void Restart() {
  for (NOTE_TO_PLAY& n : notes_to_play) n = {0xFF, 0, 0xFF, 0xFF};
  pattern_pointer = &pattern;
  to_copy = 1;
  pattern_to_play = 0;
  row_to_play = 0;
  speeder = 0;
  playing = 1;
}

void Loop(benchmark::State& state) {
  Restart();
  for (auto _ : state) {
    NewTimerHandler();
    if (playing != 1) Restart();
  }
  machine::UnmapAllPorts();
}

void BM_TickEmptyRow(benchmark::State& state) {
  Prepare(50, false);
  Loop(state);
}
BENCHMARK(BM_TickEmptyRow);

// Speed 1: every tick is a new row of 12 notes, each cutting the note before.
void BM_TickTwelveNotes(benchmark::State& state) {
  Prepare(1, true);
  Loop(state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 72);
}
BENCHMARK(BM_TickTwelveNotes);

}  // namespace

BENCHMARK_MAIN();
