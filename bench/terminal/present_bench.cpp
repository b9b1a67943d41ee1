// Bytes the presenter sends to a terminal (a pseudo terminal with TERM
// xterm-256color) for typical changes of the text page: the player's status
// line, one cell, a cursor move, and full screens of changed cells. The
// counter "bytes" is the figure; the time includes waiting for the terminal
// to go quiet and means little. KbhitNothingChanged times kbhit() itself.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/pc.h"
#include "tests/platform/terminal/pty_harness.h"

namespace {

using termtest::Goto;
using termtest::Text;

void HideCursor() {
  REGS r{};
  r.ax = 0x0100;
  r.cx = 0x2000;
  Int86(0x10, &r);
}

// An editor-like page: shaded frame, grid cells in a few colours.
void EditorPage(int variant) {
  for (int y = 0; y < 25; ++y) {
    for (int x = 0; x < 80; ++x) {
      uint8_t ch = 0xB0, attr = 0x67;
      if (y >= 4 && y < 24 && x >= 2 && x < 73) {
        const int f = (x - 2) % 12;
        ch = f == 11 ? 0xB0 : static_cast<uint8_t>(".C-3 1 7F.."[f] + variant);
        attr = f == 11 ? 0x06 : (y % 4 == 0 ? 0x0E : 0x07);
        if (f < 3) attr = y % 4 == 0 ? 0x0A : 0x02;
      }
      VideoMemory()[y * 160 + x * 2] = ch;
      VideoMemory()[y * 160 + x * 2 + 1] = attr;
    }
  }
}

template <typename Step>
void Measure(benchmark::State& state, Step step) {
  termtest::PtySession pty("xterm-256color");
  EditorPage(0);
  HideCursor();
  kbhit();
  pty.Take();
  int i = 0;
  double bytes = 0;
  for (auto _ : state) {
    step(i++);
    kbhit();
    bytes += static_cast<double>(pty.Take().size());
  }
  state.counters["bytes"] = bytes / static_cast<double>(state.iterations());
}

void StatusLine(benchmark::State& state) {
  Measure(state, [](int i) {
    char line[64];
    std::snprintf(line, sizeof line, "Pattern: %2d of 12 / Line: %2d of 64", 1 + i / 64 % 12, 1 + i % 64);
    Text(0, 5, line, 0x07);
  });
}

void OneCell(benchmark::State& state) {
  Measure(state, [](int i) { Text(2 + i % 60, 4 + i % 20, i % 2 ? "E" : "G", 0x4F); });
}

void CursorMove(benchmark::State& state) {
  Measure(state, [](int i) {
    Goto(static_cast<uint8_t>(2 + i % 70), static_cast<uint8_t>(4 + i % 20));
    if (i == 0) {
      REGS r{};
      r.ax = 0x0100;
      r.cx = 0x0607;
      Int86(0x10, &r);
    }
  });
}

void FullEditorScreen(benchmark::State& state) {
  Measure(state, [](int i) { EditorPage(1 + i % 2); });
}

void FullScreenEveryCellNewColour(benchmark::State& state) {
  Measure(state, [](int i) {
    for (int c = 0; c < 2000; ++c) {
      VideoMemory()[c * 2] = static_cast<uint8_t>('A' + (c + i) % 26);
      VideoMemory()[c * 2 + 1] = static_cast<uint8_t>((c * 7 + i) % 256);
    }
  });
}

// The cost of kbhit() when nothing changed and no key waits: the page
// compare and one look at the input.
void KbhitNothingChanged(benchmark::State& state) {
  termtest::PtySession pty("xterm-256color");
  EditorPage(0);
  kbhit();
  pty.Take();
  for (auto _ : state) benchmark::DoNotOptimize(kbhit());
  state.counters["bytes"] = static_cast<double>(pty.Take().size());
}

BENCHMARK(KbhitNothingChanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(StatusLine)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(OneCell)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(CursorMove)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(FullEditorScreen)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(FullScreenEveryCellNewColour)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
