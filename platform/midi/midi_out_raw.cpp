// The MIDI output "raw:PATH": every byte unchanged and in order to a file
// (created or truncated), a FIFO or a raw MIDI device, a whole message at a
// time (midi_framer.h: real-time bytes go at once, ahead of the rest of a
// message they interrupt).
//
// A regular file takes each complete message at once with one write(2).
// A FIFO or a device can block, so it gets the messages through a bounded
// queue (64 KB) drained by a writer thread of its own; the processor never
// waits for it. A message that does not fit in the queue is lost whole, and
// "N MIDI bytes lost" is said at the end. Into a FIFO the writer leaves room
// for the all-notes-off of the end, even when its reader has stopped, in a
// pipe of any size (a reader may set a single page): it writes only into an
// empty pipe, which fills its pages from the start, and leaves the
// all-notes-off's room free in the last of them, where the kernel adds a
// small write to what is there. It waits for the pipe to empty from 1 ms up
// to 10 ms at a time. It puts whole messages only, so that an all-notes-off
// never lands inside one (but a message longer than the room). At the end
// the writer gets as long as the reader keeps taking bytes; once nothing has
// been taken for a second, the rest of the queue is lost too.
//
// A FIFO is opened without blocking: with no reader after a second the
// output is refused with "no reader on FIFO PATH".
//
// Sounding notes are followed: when bytes were lost, the end adds an
// All Notes Off for every channel that may still sound (midi_output.h's
// SoundingNotes); a crash or a forced exit sends it from the emergency path
// with one non-blocking write. A write error ends the output with "MIDI
// output to PATH stopped: reason". SIGPIPE is ignored while the output is
// open: a reader that goes away is an error, not the end of the program.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "platform/pc/clock.h"
#include "platform/midi/midi_output.h"
#include "platform/files/write_all.h"

namespace machine::midi {
namespace {

constexpr size_t kQueueSize = 1 << 16;
constexpr int kOpenWaitMs = 1000;
constexpr uint64_t kDrainPatienceNs = 1000000000;

class RawOutput final : public Output {
 public:
  bool Open(const std::string& path, std::string* error);
  void Message(const Event& e) override;
  bool Finish() override;
  void Silence() override;

 private:
  void Wake();
  long PipeRoom(bool* empty);
  size_t WholeMessages(uint64_t t, size_t limit);
  void WaitAWhile(int ms, bool writable);
  size_t Writable(uint64_t t, size_t n);
  void WriterThread();
  void Enqueue(const Event& e, const uint8_t* p, size_t n);
  void Drop();

  std::string path_;
  int fd_ = -1;
  bool queued_ = false;  // through the writer thread
  bool fifo_ = false;
  SoundingNotes sounding_;
  std::atomic<int> write_error_{0};
  std::atomic<int> signal_fd_{-1};  // fd_, for the signal-safe path

  // The queue: the sender (processor held) moves `head_`, the writer `tail_`.
  uint8_t ring_[kQueueSize];
  std::atomic<uint64_t> head_{0}, tail_{0};
  std::atomic<uint64_t> lost_{0};
  std::atomic<bool> stopping_{false};
  int wake_fd_ = -1;
  std::thread* writer_ = nullptr;
  struct sigaction pipe_action_ {};  // SIGPIPE's before the output opened
};

Slot<RawOutput> raw;

void RawOutput::Wake() {
  uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
}

// Bytes the writer may put into the pipe now (FIFO only), `*empty` when the
// pipe holds nothing. Only an empty pipe takes bytes: they fill its pages
// from the start, and the last keeps room for a silence (a write of at most
// a page goes whole into the last page when it fits there, else into a free
// one). A pipe that holds something may have all its pages in use, however
// little it holds.
long RawOutput::PipeRoom(bool* empty) {
  int size = fcntl(fd_, F_GETPIPE_SZ);
  int inside = 0;
  *empty = true;
  if (size <= 0 || ioctl(fd_, FIONREAD, &inside) != 0) return 4096 - static_cast<long>(SoundingNotes::kMaxAllOff);
  *empty = inside == 0;
  return *empty ? size - static_cast<long>(SoundingNotes::kMaxAllOff) : 0;
}

// The most bytes from `t` on, up to `limit` (less than is queued), that end
// where a message begins (a status byte other than a real-time one): what a
// silence writes into the pipe meanwhile then follows whole messages. 0 when
// no message begins there.
size_t RawOutput::WholeMessages(uint64_t t, size_t limit) {
  for (size_t i = limit; i > 0; --i) {
    uint8_t b = ring_[(t + i) % kQueueSize];
    if (b >= 0x80 && b < 0xF8) return i;
  }
  return 0;
}

// Waits up to `ms` (-1: no limit) for a wake-up, or for the device to take
// bytes when `writable`; a wake-up is taken, so that it does not wake again.
void RawOutput::WaitAWhile(int ms, bool writable) {
  pollfd pf[2] = {{wake_fd_, POLLIN, 0}, {fd_, POLLOUT, 0}};
  if (poll(pf, writable ? 2 : 1, ms) > 0 && (pf[0].revents & POLLIN)) {
    uint64_t n;
    (void)!read(wake_fd_, &n, sizeof n);
  }
}

// Of the `n` bytes queued from `t`, how many to write now: all of them, but
// into a FIFO only what its room takes, in whole messages (the start of a
// message longer than the room, alone). 0: none now.
size_t RawOutput::Writable(uint64_t t, size_t n) {
  if (!fifo_) return n;
  bool empty;
  long room = PipeRoom(&empty);
  if (room <= 0) return 0;
  if (n <= static_cast<size_t>(room)) return n;
  size_t whole = WholeMessages(t, static_cast<size_t>(room));
  return whole > 0 ? whole : static_cast<size_t>(room);
}

void RawOutput::WriterThread() {
  uint64_t progress_ns = MonotonicNs();
  int wait_ms = 1;  // for a pipe to empty
  for (;;) {
    uint64_t t = tail_.load(std::memory_order_relaxed);
    uint64_t h = head_.load();
    bool stop = stopping_.load();
    if (stop && (h == t || write_error_.load() != 0 || MonotonicNs() - progress_ns > kDrainPatienceNs)) return;
    if (h == t || write_error_.load() != 0) {
      WaitAWhile(stop ? 10 : -1, false);
      continue;
    }
    if (!stop) progress_ns = MonotonicNs();  // patience counts from the end
    size_t at = static_cast<size_t>(t % kQueueSize);
    size_t n = Writable(t, static_cast<size_t>(h - t));
    if (n == 0) {
      WaitAWhile(wait_ms, false);  // a pipe says it is writable while it holds something
      wait_ms = wait_ms < 10 ? wait_ms * 2 : 10;
      continue;
    }
    size_t first = n < kQueueSize - at ? n : kQueueSize - at;  // the queue goes round
    iovec parts[2] = {{ring_ + at, first}, {ring_, n - first}};
    ssize_t w = writev(fd_, parts, n > first ? 2 : 1);
    if (w > 0) {
      tail_.store(t + static_cast<uint64_t>(w));
      progress_ns = MonotonicNs();
      wait_ms = 1;
    } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
      WaitAWhile(fifo_ ? 10 : 100, !fifo_);
    } else if (w < 0) {
      write_error_.store(errno);
      tail_.store(h);
    }
  }
}

void RawOutput::Enqueue(const Event& e, const uint8_t* p, size_t n) {
  uint64_t h = head_.load(std::memory_order_relaxed);
  if (kQueueSize - (h - tail_.load()) < n) {
    lost_.fetch_add(n);
    sounding_.Lost(e);
    return;
  }
  for (size_t i = 0; i < n; ++i) ring_[(h + i) % kQueueSize] = p[i];
  head_.store(h + n);
  if (tail_.load() == h) Wake();  // the writer may have found the queue empty
}

void RawOutput::Message(const Event& e) {
  if (write_error_.load() != 0) return;
  const uint8_t* p = e.data + e.implied;
  size_t n = e.size - e.implied;
  sounding_.Sent(e);
  if (queued_) {
    Enqueue(e, p, n);
  } else if (!WriteAll(fd_, p, n)) {
    write_error_.store(errno);
  }
}

void RawOutput::Silence() {
  int to = signal_fd_.load();
  uint8_t off[SoundingNotes::kMaxAllOff];
  size_t n = sounding_.AllOff(off);
  if (to >= 0 && n > 0) (void)!write(to, off, n);  // non-blocking unless a file
}

// Gives up what is still queued: counted as lost, and the channels it
// speaks to (and the one whose message it cuts) may be left sounding.
void RawOutput::Drop() {
  uint64_t t = tail_.load(), h = head_.load();
  if (h == t) return;
  lost_.fetch_add(h - t);
  for (uint64_t i = t; i < h; ++i) {
    uint8_t b = ring_[i % kQueueSize];
    if (b >= 0x80 && b < 0xF0) sounding_.LostChannel(b & 0x0F);
  }
  for (uint64_t i = t, back = 0; i > 0 && back < kQueueSize - (h - t); --i, ++back) {
    uint8_t b = ring_[(i - 1) % kQueueSize];
    if (b >= 0xF0 && b < 0xF8) break;
    if (b >= 0x80 && b < 0xF0) {
      sounding_.LostChannel(b & 0x0F);
      break;
    }
  }
}

bool RawOutput::Finish() {
  if (writer_) {
    stopping_.store(true);
    Wake();
    writer_->join();
    delete writer_;
    writer_ = nullptr;
    Drop();
  }
  if (lost_.load() > 0 && write_error_.load() == 0) Silence();
  if (int e = write_error_.load())
    Tell("MIDI output to " + path_ + " stopped: " + std::strerror(e), When::kEnd);
  else if (uint64_t n = lost_.load())
    Tell(std::to_string(n) + " MIDI bytes lost (" + path_ + " did not take them in time)", When::kEnd);
  signal_fd_.store(-1);
  close(fd_);
  fd_ = -1;
  if (wake_fd_ >= 0) close(wake_fd_);
  wake_fd_ = -1;
  sigaction(SIGPIPE, &pipe_action_, nullptr);  // the pipe is closed: nothing writes to it now
  return true;
}

bool RawOutput::Open(const std::string& path, std::string* error) {
  path_ = path;
  for (int waited = 0;; waited += 10) {
    fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd_ >= 0 || errno != ENXIO) break;
    struct stat st {};
    if (stat(path_.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) break;
    if (waited >= kOpenWaitMs) {
      *error = "no reader on FIFO " + path_;
      return false;
    }
    usleep(10000);
  }
  if (fd_ < 0) {
    *error = "cannot open the MIDI output " + path_ + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  fstat(fd_, &st);
  fifo_ = S_ISFIFO(st.st_mode);
  queued_ = !S_ISREG(st.st_mode);
  if (!queued_) fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  if (queued_) {
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    writer_ = new std::thread(&RawOutput::WriterThread, this);
  }
  signal_fd_.store(fd_);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &pipe_action_);
  return true;
}

}  // namespace

Output* OpenRaw(const std::string& arg, std::string* error) {
  RawOutput& out = raw.Fresh();
  return out.Open(arg, error) ? &out : nullptr;
}

}  // namespace machine::midi
