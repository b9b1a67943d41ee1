// Runs qvxtrack in a pseudo-terminal with its MIDI output on a FIFO, types
// notes into the terminal and measures, per key, the time from writing the
// key to reading the auditioned note-on from the FIFO, and the bytes the
// editor sends to the terminal for the note.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/terminal_program.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Editor {
  pid_t pid = -1;
  int term = -1;  // pty master
  int midi = -1;  // FIFO, read end
  std::string dir;
  // MIDI parse state: status and data bytes of the message being read.
  int status = -1;
  int data[2] = {0, 0};
  int ndata = 0;

  bool Start() {
    char tmpl[] = "/tmp/qvxeditbenchXXXXXX";
    if (!mkdtemp(tmpl)) return false;
    dir = tmpl;
    FILE* f = std::fopen((dir + "/qvxtrack.cfg").c_str(), "wb");
    if (!f) return false;
    const unsigned char port[2] = {0x30, 0x03};
    std::fwrite(port, 1, 2, f);
    std::fclose(f);
    std::string fifo = dir + "/midi";
    if (mkfifo(fifo.c_str(), 0600) != 0) return false;
    midi = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (midi < 0) return false;
    pid = qvxtest::StartOnTerminal(QVXTRACK_BIN, {"--midi-out=raw:" + fifo}, dir, &term);
    if (pid < 0) return false;
    // Start-up: the eight Program Changes, then a quiet terminal.
    int bytes = 0;
    Clock::time_point end = Clock::now() + std::chrono::seconds(10);
    while (bytes < 16 && Clock::now() < end) bytes += static_cast<int>(Pump(50, nullptr));
    if (bytes < 16) return false;
    Quiet(300);
    return true;
  }

  void Stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      Clock::time_point end = Clock::now() + std::chrono::seconds(5);
      while (waitpid(pid, nullptr, WNOHANG) == 0 && Clock::now() < end) Pump(20, nullptr);
      if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
    if (term >= 0) close(term);
    if (midi >= 0) close(midi);
    std::remove((dir + "/midi").c_str());
    std::remove((dir + "/qvxtrack.cfg").c_str());
    rmdir(dir.c_str());
  }

  // Waits up to `ms` for output; reads what the terminal and the FIFO have.
  // Returns the MIDI bytes read; adds the terminal bytes to *term_bytes and
  // sets *note_on when a note-on with a nonzero velocity was completed.
  size_t Pump(int ms, size_t* term_bytes, bool* note_on = nullptr) {
    pollfd p[2] = {{term, POLLIN, 0}, {midi, POLLIN, 0}};
    if (poll(p, 2, ms) <= 0) return 0;
    unsigned char buf[4096];
    if (p[0].revents & POLLIN) {
      ssize_t n = read(term, buf, sizeof buf);
      if (n > 0 && term_bytes) *term_bytes += static_cast<size_t>(n);
    }
    size_t got = 0;
    if (p[1].revents & POLLIN) {
      ssize_t n = read(midi, buf, sizeof buf);
      for (ssize_t i = 0; i < n; i++) {
        int b = buf[i];
        if (b & 0x80) {
          status = b;
          ndata = 0;
        } else if (status >= 0 && ndata < 2) {
          data[ndata++] = b;
          if (ndata == 2 && (status & 0xF0) == 0x90 && data[1] != 0 && note_on) *note_on = true;
        }
      }
      if (n > 0) got = static_cast<size_t>(n);
    }
    if ((p[1].revents & POLLHUP) && !(p[1].revents & POLLIN)) usleep(1000);
    return got;
  }

  // Reads until the terminal has been quiet for `ms`; returns its bytes.
  size_t Quiet(int ms) {
    size_t bytes = 0;
    for (;;) {
      size_t before = bytes;
      Clock::time_point start = Clock::now();
      Pump(ms, &bytes);
      if (bytes == before && Clock::now() - start >= std::chrono::milliseconds(ms)) return bytes;
    }
  }
};

double Percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[i];
}

void BM_NoteKeyToAuditionNoteOn(benchmark::State& state) {
  Editor ed;
  if (!ed.Start()) {
    ed.Stop();
    state.SkipWithError("qvxtrack did not start");
    return;
  }
  // Piano keys in turn, so every key changes the cell under the cursor.
  const char keys[] = "zxcvbnmsdghj";
  std::vector<double> latency_ms;
  std::vector<double> term_bytes;
  size_t i = 0;
  for (auto _ : state) {
    char k = keys[i++ % (sizeof keys - 1)];
    bool note_on = false;
    size_t bytes = 0;
    Clock::time_point t0 = Clock::now();
    if (write(ed.term, &k, 1) != 1) {
      state.SkipWithError("write to the terminal failed");
      break;
    }
    Clock::time_point end = t0 + std::chrono::seconds(2);
    while (!note_on && Clock::now() < end) ed.Pump(100, &bytes, &note_on);
    Clock::time_point t1 = Clock::now();
    if (!note_on) {
      state.SkipWithError("no note-on within 2 s");
      break;
    }
    double s = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(s);
    latency_ms.push_back(s * 1000.0);
    bytes += ed.Quiet(30);
    term_bytes.push_back(static_cast<double>(bytes));
  }
  ed.Stop();
  if (!latency_ms.empty()) {
    state.counters["p50_ms"] = Percentile(latency_ms, 0.5);
    state.counters["p99_ms"] = Percentile(latency_ms, 0.99);
    state.counters["max_ms"] = Percentile(latency_ms, 1.0);
    state.counters["term_bytes_p50"] = Percentile(term_bytes, 0.5);
    state.counters["term_bytes_max"] = Percentile(term_bytes, 1.0);
  }
}
BENCHMARK(BM_NoteKeyToAuditionNoteOn)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
