// The MIDI output "smf:PATH": a Standard MIDI File, format 0, one track,
// division 10000 ticks per quarter note at 1,000,000 us per quarter note, so
// one tick is 0.1 ms: every message at the time it was sent (the machine's
// clock, ClockNs), counted from the machine's boot (which opens the output),
// and End of Track at the end. Channel messages are written with their status
// byte and system exclusive as F0 events (long ones continued in F7 packets);
// system common and real-time bytes and data bytes without a status are left
// out, as a file that every reader takes has no place for them. On the real
// clock the silence of a stop of the process, a crash or a forced exit is
// recorded as the raw output sends it (All Notes Off, and sustain off, on
// the channels that may sound), at its time, so that the recording keeps no
// note sounding that the stream did not. On the fast clock (an export) no
// one hears the stream as it goes, and a stop leaves the song whole.
//
// The track is kept encoded in memory and the file is written at the end,
// with write/rename only, so that a crash signal can write it too. A file is
// written as the song saves are (dosfile.h): into a temporary file beside it
// (PATH's name with its extension replaced by "$$" and the process number),
// created when the output opens, so that a name that cannot be written is
// refused at once, and renamed over PATH once it is whole. PATH is then a
// whole file or the old one, never a part: a file that cannot be written
// (disk full, a file-size limit) leaves the old file and no temporary file,
// is said ("cannot write the MIDI file PATH: reason") and fails the output,
// so the program ends with status 1. What is not a file (a device, a FIFO)
// is opened when the output opens and written in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/pc/clock.h"
#include "platform/midi/midi_output.h"
#include "platform/files/dosfile.h"
#include "platform/files/write_all.h"

namespace machine::midi {
namespace {

constexpr uint16_t kDivision = 10000;    // ticks per quarter note
constexpr uint32_t kTempo = 1000000;     // us per quarter note
constexpr uint64_t kNsPerTick = 100000;  // 0.1 ms
constexpr uint64_t kMaxDelta = 0x0FFFFFFF;
constexpr int kMaxRetired = 40;
// Kept free at the end of the track for a silence, which cannot allocate:
// up to 32 events of at most 7 bytes, and a few escapes of a long pause.
constexpr size_t kSilenceReserve = 512;

size_t PutVlq(uint8_t* out, uint64_t value) {
  if (value > kMaxDelta) value = kMaxDelta;
  uint8_t tmp[4];
  size_t n = 0;
  do {
    tmp[n++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(tmp[n - 1 - i] | (i + 1 < n ? 0x80 : 0));
  return n;
}

void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

class SmfOutput final : public Output {
 public:
  ~SmfOutput();
  bool Open(const std::string& path, std::string* error);
  void Message(const Event& e) override;
  bool Finish() override;
  void Silence() override;
  void Emergency() override { (void)WriteFile(); }

 private:
  // `grow`: may allocate, and keeps kSilenceReserve free; else only what
  // fits (the silence, async-signal-safe).
  bool TrackAppend(const uint8_t* p, size_t n, bool grow);
  uint64_t TickNow() const;
  bool AddEvent(const uint8_t* prefix, size_t prefix_size, const uint8_t* data, size_t size, bool grow);
  int WriteFile();
  bool OpenInPlace(std::string* error);
  bool OpenTemporary(std::string* error);

  std::string path_;
  // A file's temporary file and the file it replaces (a link followed);
  // empty for what is written in place.
  std::string temp_, target_;
  // The encoded track, without its End of Track. Grown by the thread holding
  // the processor; read by the emergency path from any thread or signal
  // handler, so the data pointer and the size are published atomically, and
  // a buffer that has been outgrown is kept until the output is made again.
  std::atomic<uint8_t*> track_data_{nullptr};
  std::atomic<size_t> track_size_{0};
  size_t track_capacity_ = 0;
  uint8_t* retired_[kMaxRetired] = {};
  int retired_count_ = 0;
  std::atomic<uint64_t> last_tick_{0};
  std::atomic<int> file_fd_{-1};
  // Held while the track grows: by Message (processor held) and by Silence
  // (any thread), which never waits long for it.
  std::atomic<bool> busy_{false};
  SoundingNotes sounding_;
  bool records_silence_ = false;  // on the real clock
};

Slot<SmfOutput> smf;

SmfOutput::~SmfOutput() {
  while (retired_count_ > 0) std::free(retired_[--retired_count_]);
  std::free(track_data_.load());
}

bool SmfOutput::TrackAppend(const uint8_t* p, size_t n, bool grow) {
  size_t size = track_size_.load(std::memory_order_relaxed);
  uint8_t* data = track_data_.load(std::memory_order_relaxed);
  if (size + n > track_capacity_ && !grow) return false;
  if (grow && size + n + kSilenceReserve > track_capacity_) {
    size_t capacity = track_capacity_ ? track_capacity_ : 65536;
    while (capacity < size + n + kSilenceReserve) capacity *= 2;
    auto* bigger = static_cast<uint8_t*>(std::malloc(capacity));
    if (!bigger) return false;
    if (size) std::memcpy(bigger, data, size);
    track_data_.store(bigger, std::memory_order_release);
    if (data) {
      if (retired_count_ == kMaxRetired) return false;
      retired_[retired_count_++] = data;
    }
    data = bigger;
    track_capacity_ = capacity;
  }
  std::memcpy(data + size, p, n);
  track_size_.store(size + n, std::memory_order_release);
  return true;
}

uint64_t SmfOutput::TickNow() const {
  uint64_t tick = ClockNs() / kNsPerTick;
  uint64_t last = last_tick_.load(std::memory_order_relaxed);
  return tick < last ? last : tick;
}

bool SmfOutput::AddEvent(const uint8_t* prefix, size_t prefix_size, const uint8_t* data, size_t size, bool grow) {
  uint64_t tick = TickNow();
  uint64_t last = last_tick_.load(std::memory_order_relaxed);
  // A delta too large for its four bytes (over seven hours of silence) is
  // carried by empty escapes, so that the times stay right.
  while (tick - last > kMaxDelta) {
    uint8_t pad[6];
    size_t m = PutVlq(pad, kMaxDelta);
    pad[m++] = 0xF7;
    pad[m++] = 0x00;
    if (!TrackAppend(pad, m, grow)) return false;
    last += kMaxDelta;
    last_tick_.store(last, std::memory_order_relaxed);
  }
  uint8_t head[16];
  size_t n = PutVlq(head, tick - last);
  if (prefix_size) std::memcpy(head + n, prefix, prefix_size);
  n += prefix_size;
  if (!TrackAppend(head, n, grow) || !TrackAppend(data, size, grow)) return false;
  last_tick_.store(tick, std::memory_order_relaxed);
  return true;
}

void SmfOutput::Message(const Event& e) {
  while (busy_.exchange(true, std::memory_order_acquire)) {
  }
  sounding_.Sent(e);
  uint8_t prefix[6];
  switch (e.kind) {
    case Kind::kChannel:
      AddEvent(nullptr, 0, e.data, e.size, true);
      break;
    case Kind::kSysEx:
      if (e.first) {
        prefix[0] = 0xF0;
        size_t n = 1 + PutVlq(prefix + 1, e.size - 1);
        AddEvent(prefix, n, e.data + 1, e.size - 1, true);
      } else {
        prefix[0] = 0xF7;
        size_t n = 1 + PutVlq(prefix + 1, e.size);
        AddEvent(prefix, n, e.data, e.size, true);
      }
      break;
    case Kind::kOther:
    case Kind::kPartial:
      break;  // no place for them in a MIDI file that every reader takes
  }
  busy_.store(false, std::memory_order_release);
}

// Async-signal-safe. Waits at most 20 ms for a Message under way: one that
// it interrupted on its own thread never ends, and nothing is recorded then.
void SmfOutput::Silence() {
  if (!records_silence_ || file_fd_.load() < 0) return;  // or written already
  for (int tries = 0; busy_.exchange(true, std::memory_order_acquire); ++tries) {
    if (tries == 20) return;
    const timespec ms{0, 1000000};
    nanosleep(&ms, nullptr);
  }
  uint8_t off[SoundingNotes::kMaxAllOff];
  const size_t n = sounding_.AllOff(off);
  for (size_t i = 0; i + 2 < n; i += 3)
    if (!AddEvent(nullptr, 0, off + i, 3, false)) break;
  busy_.store(false, std::memory_order_release);
}

// Writes the file: header, track, End of Track. Async-signal-safe. 0 when it
// was written (or had been already), else the errno of the failure.
int SmfOutput::WriteFile() {
  int fd = file_fd_.exchange(-1);
  if (fd < 0) return 0;
  const uint8_t* data = track_data_.load(std::memory_order_acquire);
  size_t size = track_size_.load(std::memory_order_acquire);
  uint8_t end[8];
  uint64_t tick = TickNow(), last = last_tick_.load(std::memory_order_relaxed);
  size_t n = PutVlq(end, tick > last ? tick - last : 0);
  end[n++] = 0xFF;
  end[n++] = 0x2F;
  end[n++] = 0x00;
  uint8_t header[22] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1,
                        static_cast<uint8_t>(kDivision >> 8), static_cast<uint8_t>(kDivision & 0xFF),
                        'M', 'T', 'r', 'k'};
  Put32(header + 18, static_cast<uint32_t>(size + n));
  int failure = 0;
  (void)lseek(fd, 0, SEEK_SET);
  if (!WriteAll(fd, header, sizeof header) || (size != 0 && !WriteAll(fd, data, size)) || !WriteAll(fd, end, n))
    failure = errno;
  if (fsync(fd) != 0 && failure == 0 && errno != EINVAL && errno != EROFS) failure = errno;
  if (close(fd) != 0 && failure == 0 && errno != EINTR) failure = errno;
  if (!temp_.empty() && failure == 0 && rename(temp_.c_str(), target_.c_str()) != 0) failure = errno;
  if (!temp_.empty() && failure != 0) unlink(temp_.c_str());
  return failure;
}

// A file-size limit makes the write fail with EFBIG (the machine takes the
// SIGXFSZ of its own writes as no more than that).
bool SmfOutput::Finish() {
  int failure = WriteFile();
  if (failure == 0) return true;
  Tell("cannot write the MIDI file " + path_ + ": " + std::strerror(failure), When::kEnd);
  return false;
}

bool SmfOutput::OpenInPlace(std::string* error) {
  int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = "cannot create the MIDI file " + path_ + ": " + std::strerror(errno);
    return false;
  }
  file_fd_.store(fd);
  return true;
}

bool SmfOutput::OpenTemporary(std::string* error) {
  char target[4096], temp[4096];
  std::FILE* f = nullptr;
  if (SaveTarget(path_.c_str(), target, sizeof target) != 0 && MayReplace(target) != 0)
    f = CreateSaveTemp(target, temp, sizeof temp);
  const int fd = f ? fcntl(fileno(f), F_DUPFD_CLOEXEC, 0) : -1;
  const int dup_error = errno;
  if (f) std::fclose(f);
  if (fd < 0) {
    if (f) unlink(temp);
    *error = "cannot create the MIDI file " + path_ + ": " + (f ? std::strerror(dup_error) : FileError());
    return false;
  }
  target_ = target;
  temp_ = temp;
  file_fd_.store(fd);
  return true;
}

bool SmfOutput::Open(const std::string& path, std::string* error) {
  path_ = path;
  struct stat st {};
  const bool in_place = stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
  if (!(in_place ? OpenInPlace(error) : OpenTemporary(error))) return false;
  records_silence_ = !ClockFast();
  const uint8_t tempo[] = {0x00, 0xFF, 0x51, 0x03, static_cast<uint8_t>(kTempo >> 16),
                           static_cast<uint8_t>(kTempo >> 8), static_cast<uint8_t>(kTempo)};
  TrackAppend(tempo, sizeof tempo, true);
  return true;
}

}  // namespace

Output* OpenSmf(const std::string& arg, std::string* error) {
  SmfOutput& out = smf.Fresh();
  return out.Open(arg, error) ? &out : nullptr;
}

}  // namespace machine::midi
