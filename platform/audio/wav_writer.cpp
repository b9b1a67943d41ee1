// The WAV writer (wav_writer.h). The renderer puts PCM into a 16 MB ring; the
// writer thread writes it at its offset in the file (pwrite) and the header
// gets the sizes at the end. A full ring makes the renderer wait, or, when
// it may not wait, loses the frames and counts them. After the first failed
// write (a full disk, an I/O error) nothing more is written or taken; the
// file then misses audio and the run fails with the write's error.
#include "platform/audio/wav_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/files/write_all.h"

namespace machine::synth::wav {
namespace {

constexpr int kRate = 48000;
constexpr size_t kRingBytes = 16u << 20;

struct State {
  std::unique_ptr<uint8_t[]> ring;
  std::atomic<size_t> read{0};
  std::atomic<size_t> write{0};
  std::atomic<bool> stop{false};
  std::atomic<int> fd{-1};
  std::atomic<uint64_t> written{0};  // data bytes in the file
  std::atomic<bool> failed{false};
  int error = 0;                     // of the failed write (writer thread, then Close)
  uint64_t lost = 0;                 // bytes that found the ring full (renderer)
  std::string path;
  std::thread writer;
  std::mutex mutex;                  // for the waits only
  std::condition_variable changed;   // data or room
};
State state;

void Reset() {
  state.ring.reset(new uint8_t[kRingBytes]);
  state.read.store(0);
  state.write.store(0);
  state.stop.store(false);
  state.written.store(0);
  state.failed.store(false);
  state.error = 0;
  state.lost = 0;
}

void Wake() {
  std::lock_guard<std::mutex> lock(state.mutex);
  state.changed.notify_all();
}

void PutLe(uint8_t* p, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void Header(uint8_t h[44], uint64_t data_bytes) {
  const uint32_t data = data_bytes > 0xFFFFFFFFu - 36 ? 0xFFFFFFFFu - 36 : static_cast<uint32_t>(data_bytes);
  std::memcpy(h, "RIFF", 4);
  PutLe(h + 4, 36 + data, 4);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  PutLe(h + 16, 16, 4);
  PutLe(h + 20, 1, 2);  // PCM
  PutLe(h + 22, 2, 2);  // stereo
  PutLe(h + 24, kRate, 4);
  PutLe(h + 28, kRate * 4, 4);
  PutLe(h + 32, 4, 2);
  PutLe(h + 34, 16, 2);
  std::memcpy(h + 36, "data", 4);
  PutLe(h + 40, data, 4);
}

void Writer() {
  const int fd = state.fd.load();
  for (;;) {
    const size_t r = state.read.load(std::memory_order_relaxed);
    size_t w = state.write.load(std::memory_order_acquire);
    if (r == w) {
      std::unique_lock<std::mutex> lock(state.mutex);
      state.changed.wait(lock, [&] {
        return state.stop.load(std::memory_order_acquire) || state.write.load(std::memory_order_acquire) != r;
      });
      w = state.write.load(std::memory_order_acquire);
      if (r == w) return;  // stopped, and everything written
    }
    size_t n = w - r;
    const size_t at = r % kRingBytes;
    if (n > kRingBytes - at) n = kRingBytes - at;
    if (!state.failed.load(std::memory_order_relaxed)) {
      const uint64_t done = state.written.load(std::memory_order_relaxed);
      if (WriteAllAt(fd, state.ring.get() + at, n, static_cast<off_t>(44 + done))) {
        state.written.store(done + n, std::memory_order_release);
      } else {
        state.error = errno;
        state.failed.store(true, std::memory_order_release);
      }
    }
    state.read.store(r + n, std::memory_order_release);
    Wake();
  }
}

}  // namespace

bool Open(const std::string& path, std::string* error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = "cannot create the WAV file " + path + ": " + std::strerror(errno);
    return false;
  }
  uint8_t h[44];
  Header(h, 0);
  if (!WriteAllAt(fd, h, sizeof h, 0)) {
    *error = "cannot write the WAV file " + path + ": " + std::strerror(errno);
    close(fd);
    unlink(path.c_str());
    return false;
  }
  Reset();
  state.path = path;
  state.fd.store(fd);
  state.writer = std::thread(Writer);
  return true;
}

bool Failed() { return state.failed.load(std::memory_order_acquire); }

bool Put(const uint8_t* pcm, size_t n, bool wait) {
  if (Failed()) return false;
  const size_t w = state.write.load(std::memory_order_relaxed);
  auto room = [&] { return kRingBytes - (w - state.read.load(std::memory_order_acquire)); };
  if (room() < n) {
    if (!wait) {
      state.lost += n;
      return true;
    }
    std::unique_lock<std::mutex> lock(state.mutex);
    state.changed.wait(lock, [&] { return room() >= n || Failed(); });
    if (Failed()) return false;
  }
  const size_t at = w % kRingBytes;
  const size_t first = n < kRingBytes - at ? n : kRingBytes - at;
  std::memcpy(state.ring.get() + at, pcm, first);
  std::memcpy(state.ring.get(), pcm + first, n - first);
  state.write.store(w + n, std::memory_order_release);
  // Always through the mutex: a check of the writer's position here could
  // read it from before its last store while the writer reads this store's
  // old value, and both would wait.
  Wake();
  return true;
}

bool Close(std::string* why) {
  state.stop.store(true, std::memory_order_release);
  Wake();
  if (state.writer.joinable()) state.writer.join();
  const int fd = state.fd.exchange(-1);
  if (fd < 0) return true;
  uint8_t h[44];
  Header(h, state.written.load());
  bool failed = Failed();
  int error = state.error;
  if (!WriteAllAt(fd, h, sizeof h, 0) && !failed) {
    error = errno;
    failed = true;
  }
  if (fsync(fd) != 0 && errno != EINVAL && !failed) {
    error = errno;
    failed = true;
  }
  close(fd);
  state.ring.reset();
  if (failed) {
    *why = "the WAV file " + state.path + " is incomplete: " + std::strerror(error);
    return false;
  }
  if (state.lost > 0) {
    *why = "the WAV file " + state.path + " misses " + std::to_string(state.lost / 4 * 1000 / kRate) +
           " ms: the disk did not keep up";
    return false;
  }
  return true;
}

void Emergency() {
  const int fd = state.fd.exchange(-1);
  if (fd < 0) return;
  uint8_t h[44];
  Header(h, state.written.load());
  (void)WriteAllAt(fd, h, sizeof h, 0);
  (void)fsync(fd);
}

}  // namespace machine::synth::wav
