// The MIDI output: where the bytes the MPU-401 sends in UART mode go.
//
//   auto       the ALSA sequencer: connects to the first writable MT-32 port
//              (port type MIDI_MT32 or a client name with "MT-32"), else to the
//              first synthesizer or hardware port that is not "Midi Through";
//              with none, offers a port "QVX Tracker" for others to connect
//              to. ALSA's MIDI event encoder turns the byte stream into
//              events. Without a sequencer the bytes are discarded and the
//              user is told so once the program has ended.
//   alsa:NAME  the sequencer port whose client or port name contains NAME,
//              or the port CLIENT:PORT.
//   raw:PATH   every byte unchanged and in order to a file (created or
//              truncated), a FIFO or a raw MIDI device; each complete message
//              is written through at once with one write(2).
//   smf:PATH   a Standard MIDI File, format 0, one track, division 10000
//              ticks per quarter note at 1,000,000 us per quarter note, so one
//              tick is 0.1 ms: every message at the time it was sent,
//              counted from the opening of the output, and End of Track at
//              the end. The track is kept encoded in memory and the file is
//              written at the end, with open/write only, so that a crash
//              signal can write it too.
//   none       discards everything.
//
// For raw and smf the stream is framed into messages: a status byte and its
// data bytes (running status is followed), system exclusive from F0 to F7
// (a status byte other than a real-time one also ends it), real-time bytes
// (F8 to FF) on their own at once, even inside another message. In the MIDI
// file, channel messages are written with their status byte and system
// exclusive as F0 events (long ones continued in F7 packets); system common
// and real-time bytes and data bytes without a status are left out, as a
// file that every reader takes has no place for them.
#include "platform/midi_out.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// ---- Framing ---------------------------------------------------------------

// kPartial: the bytes so far of an unfinished message, passed on ahead of a
// real-time byte inside it (raw output only, which keeps the stream's order).
enum class Kind { kChannel, kOther, kSysEx, kPartial };

struct Event {
  Kind kind;
  const uint8_t* data;  // the whole message (a running status put back)
  size_t size;
  size_t implied;       // leading bytes not to pass on again: a running status
                        // put back, or bytes passed on ahead as kPartial
  bool first;           // system exclusive: the chunk that begins with F0
};

int DataCount(uint8_t status) {
  if (status < 0xF0) {
    uint8_t type = status & 0xF0;
    return type == 0xC0 || type == 0xD0 ? 1 : 2;
  }
  switch (status) {
    case 0xF1:
    case 0xF3:
      return 1;
    case 0xF2:
      return 2;
    default:
      return 0;
  }
}

constexpr size_t kSysExChunk = 4096;

class Framer {
 public:
  template <class Emit>
  void Feed(uint8_t b, Emit&& emit) {
    if (b >= 0xF8) {
      if (in_sysex_ && sysex_size_ > sysex_passed_) {
        emit(Event{Kind::kPartial, sysex_ + sysex_passed_, sysex_size_ - sysex_passed_, 0, false});
        sysex_passed_ = sysex_size_;
      } else if (size_ > implied_) {
        emit(Event{Kind::kPartial, msg_ + implied_, size_ - implied_, 0, false});
        implied_ = size_;
      }
      emit(Event{Kind::kOther, &b, 1, 0, false});
      return;
    }
    if (b < 0x80) {
      if (in_sysex_) {
        sysex_[sysex_size_++] = b;
        if (sysex_size_ == kSysExChunk) FlushSysEx(emit);
        return;
      }
      if (size_ > 0) {
        msg_[size_++] = b;
        if (size_ == static_cast<size_t>(need_) + 1) {
          emit(Event{msg_[0] < 0xF0 ? Kind::kChannel : Kind::kOther, msg_, size_, implied_, false});
          size_ = 0;
          implied_ = 0;
        }
        return;
      }
      if (running_ != 0) {
        msg_[0] = running_;
        msg_[1] = b;
        size_ = 2;
        implied_ = 1;
        need_ = DataCount(running_);
        if (need_ == 1) {
          emit(Event{Kind::kChannel, msg_, size_, implied_, false});
          size_ = 0;
          implied_ = 0;
        }
        return;
      }
      emit(Event{Kind::kOther, &b, 1, 0, false});
      return;
    }
    // A status byte ends what is unfinished.
    if (in_sysex_ && b == 0xF7) {
      sysex_[sysex_size_++] = b;
      FlushSysEx(emit);
      in_sysex_ = false;
      sysex_first_ = true;
      return;
    }
    Flush(emit);
    if (b == 0xF0) {
      in_sysex_ = true;
      sysex_first_ = true;
      sysex_[0] = b;
      sysex_size_ = 1;
      running_ = 0;
      return;
    }
    need_ = DataCount(b);
    running_ = b < 0xF0 ? b : 0;
    if (need_ == 0) {
      emit(Event{Kind::kOther, &b, 1, 0, false});
      return;
    }
    msg_[0] = b;
    size_ = 1;
    implied_ = 0;
  }

  // Passes on what is unfinished, as it stands.
  template <class Emit>
  void Flush(Emit&& emit) {
    if (in_sysex_) {
      FlushSysEx(emit);
      in_sysex_ = false;
      sysex_first_ = true;
    }
    if (size_ > implied_) emit(Event{Kind::kOther, msg_ + implied_, size_ - implied_, 0, false});
    size_ = 0;
    implied_ = 0;
  }

  void Reset() { *this = Framer(); }

 private:
  template <class Emit>
  void FlushSysEx(Emit&& emit) {
    if (sysex_size_ > 0) emit(Event{Kind::kSysEx, sysex_, sysex_size_, sysex_passed_, sysex_first_});
    sysex_first_ = false;
    sysex_size_ = 0;
    sysex_passed_ = 0;
  }

  uint8_t msg_[3] = {};
  size_t size_ = 0;
  size_t implied_ = 0;
  int need_ = 0;
  uint8_t running_ = 0;
  bool in_sysex_ = false;
  bool sysex_first_ = true;
  uint8_t sysex_[kSysExChunk] = {};
  size_t sysex_size_ = 0;
  size_t sysex_passed_ = 0;
};

// ---- Output state ----------------------------------------------------------

enum class Mode { kNone, kAlsa, kRaw, kSmf };

Mode mode = Mode::kNone;
Framer framer;
std::string notice;
std::string path;

int raw_fd = -1;
bool raw_failed = false;

snd_seq_t* seq = nullptr;
int seq_port = -1;
snd_midi_event_t* encoder = nullptr;

uint64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// ---- Raw -----------------------------------------------------------------

void RawEmit(const Event& e) {
  if (raw_fd < 0 || raw_failed) return;
  if (!WriteAll(raw_fd, e.data + e.implied, e.size - e.implied)) {
    raw_failed = true;
    notice = "MIDI output to " + path + " stopped: " + std::strerror(errno);
  }
}

// ---- Standard MIDI File ----------------------------------------------------

constexpr uint16_t kDivision = 10000;       // ticks per quarter note
constexpr uint32_t kTempo = 1000000;        // us per quarter note
constexpr uint64_t kNsPerTick = 100000;     // 0.1 ms

// The encoded track, without its End of Track. Grown by the thread holding
// the processor; read by EmergencyFinish from any thread or signal handler,
// so the data pointer and the size are published atomically, and a buffer
// that has been outgrown is kept until the next file is opened.
std::atomic<uint8_t*> track_data{nullptr};
std::atomic<size_t> track_size{0};
size_t track_capacity = 0;
constexpr int kMaxRetired = 40;
uint8_t* retired[kMaxRetired];
int retired_count = 0;
std::atomic<uint64_t> smf_start_ns{0};
std::atomic<uint64_t> smf_last_tick{0};
std::atomic<int> smf_fd{-1};
std::atomic<bool> smf_written{true};

bool TrackAppend(const uint8_t* p, size_t n) {
  size_t size = track_size.load(std::memory_order_relaxed);
  uint8_t* data = track_data.load(std::memory_order_relaxed);
  if (size + n > track_capacity) {
    size_t capacity = track_capacity ? track_capacity : 65536;
    while (capacity < size + n) capacity *= 2;
    auto* bigger = static_cast<uint8_t*>(std::malloc(capacity));
    if (!bigger) return false;
    if (size) std::memcpy(bigger, data, size);
    track_data.store(bigger, std::memory_order_release);
    if (data) {
      if (retired_count == kMaxRetired) return false;
      retired[retired_count++] = data;
    }
    data = bigger;
    track_capacity = capacity;
  }
  std::memcpy(data + size, p, n);
  track_size.store(size + n, std::memory_order_release);
  return true;
}

constexpr uint64_t kMaxDelta = 0x0FFFFFFF;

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

uint64_t SmfTickNow() {
  uint64_t tick = (NowNs() - smf_start_ns) / kNsPerTick;
  uint64_t last = smf_last_tick.load(std::memory_order_relaxed);
  return tick < last ? last : tick;
}

void SmfEvent(const uint8_t* prefix, size_t prefix_size, const uint8_t* data, size_t size) {
  uint64_t tick = SmfTickNow();
  uint64_t last = smf_last_tick.load(std::memory_order_relaxed);
  // A delta too large for its four bytes (over seven hours of silence) is
  // carried by empty escapes, so that the times stay right.
  while (tick - last > kMaxDelta) {
    uint8_t pad[6];
    size_t m = PutVlq(pad, kMaxDelta);
    pad[m++] = 0xF7;
    pad[m++] = 0x00;
    if (!TrackAppend(pad, m)) return;
    last += kMaxDelta;
    smf_last_tick.store(last, std::memory_order_relaxed);
  }
  uint8_t head[16];
  size_t n = PutVlq(head, tick - last);
  if (prefix_size) std::memcpy(head + n, prefix, prefix_size);
  n += prefix_size;
  if (!TrackAppend(head, n) || !TrackAppend(data, size)) return;
  smf_last_tick.store(tick, std::memory_order_relaxed);
}

void SmfEmit(const Event& e) {
  uint8_t prefix[6];
  switch (e.kind) {
    case Kind::kChannel:
      SmfEvent(nullptr, 0, e.data, e.size);
      break;
    case Kind::kSysEx:
      if (e.first) {
        prefix[0] = 0xF0;
        size_t n = 1 + PutVlq(prefix + 1, e.size - 1);
        SmfEvent(prefix, n, e.data + 1, e.size - 1);
      } else {
        prefix[0] = 0xF7;
        size_t n = 1 + PutVlq(prefix + 1, e.size);
        SmfEvent(prefix, n, e.data, e.size);
      }
      break;
    case Kind::kOther:
    case Kind::kPartial:
      break;  // no place for them in a MIDI file that every reader takes
  }
}

void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Writes the file: header, track, End of Track. Async-signal-safe.
void SmfWrite() {
  if (smf_written.exchange(true)) return;
  int fd = smf_fd.exchange(-1);
  if (fd < 0) return;
  const uint8_t* data = track_data.load(std::memory_order_acquire);
  size_t size = track_size.load(std::memory_order_acquire);
  uint8_t end[8];
  uint64_t tick = (NowNs() - smf_start_ns) / kNsPerTick;
  uint64_t last = smf_last_tick.load(std::memory_order_relaxed);
  size_t n = PutVlq(end, tick > last ? tick - last : 0);
  end[n++] = 0xFF;
  end[n++] = 0x2F;
  end[n++] = 0x00;
  uint8_t header[22] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1,
                        static_cast<uint8_t>(kDivision >> 8), static_cast<uint8_t>(kDivision & 0xFF),
                        'M', 'T', 'r', 'k'};
  Put32(header + 18, static_cast<uint32_t>(size + n));
  (void)lseek(fd, 0, SEEK_SET);
  if (WriteAll(fd, header, sizeof header) && (size == 0 || WriteAll(fd, data, size))) (void)WriteAll(fd, end, n);
  (void)fsync(fd);
  close(fd);
}

bool SmfOpen(std::string* error) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = "cannot create the MIDI file " + path + ": " + std::strerror(errno);
    return false;
  }
  while (retired_count > 0) std::free(retired[--retired_count]);
  track_size.store(0);
  smf_last_tick.store(0);
  smf_start_ns.store(NowNs());
  smf_fd.store(fd);
  const uint8_t tempo[] = {0x00, 0xFF, 0x51, 0x03, static_cast<uint8_t>(kTempo >> 16),
                           static_cast<uint8_t>(kTempo >> 8), static_cast<uint8_t>(kTempo)};
  TrackAppend(tempo, sizeof tempo);
  smf_written.store(false);
  return true;
}

// ---- ALSA sequencer --------------------------------------------------------

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

int OpenSequencer() {
  snd_lib_error_set_handler(QuietAlsa);
  return snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0);
}

struct PortChoice {
  int client = -1;
  int port = -1;
  std::string name;
};

bool Writable(snd_seq_port_info_t* pinfo) {
  unsigned caps = snd_seq_port_info_get_capability(pinfo);
  unsigned need = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
  return (caps & need) == need && (caps & SND_SEQ_PORT_CAP_NO_EXPORT) == 0;
}

// Walks the writable ports of other clients; `visit` returns true to stop.
template <class Visit>
void ForEachPort(Visit&& visit) {
  snd_seq_client_info_t* cinfo;
  snd_seq_port_info_t* pinfo;
  snd_seq_client_info_alloca(&cinfo);
  snd_seq_port_info_alloca(&pinfo);
  int self = snd_seq_client_id(seq);
  snd_seq_client_info_set_client(cinfo, -1);
  while (snd_seq_query_next_client(seq, cinfo) >= 0) {
    int client = snd_seq_client_info_get_client(cinfo);
    if (client == self || client == SND_SEQ_CLIENT_SYSTEM) continue;
    snd_seq_port_info_set_client(pinfo, client);
    snd_seq_port_info_set_port(pinfo, -1);
    while (snd_seq_query_next_port(seq, pinfo) >= 0) {
      if (!Writable(pinfo)) continue;
      if (visit(client, snd_seq_port_info_get_port(pinfo), snd_seq_client_info_get_name(cinfo),
                snd_seq_port_info_get_name(pinfo), snd_seq_port_info_get_type(pinfo)))
        return;
    }
  }
}

std::string PortName(int client, int port, const char* cname, const char* pname) {
  return std::to_string(client) + ":" + std::to_string(port) + " " + cname + " / " + pname;
}

PortChoice ChooseAuto() {
  PortChoice mt32, other;
  ForEachPort([&](int c, int p, const char* cname, const char* pname, unsigned type) {
    bool is_mt32 = (type & SND_SEQ_PORT_TYPE_MIDI_MT32) != 0 || std::strstr(cname, "MT-32") != nullptr;
    if (is_mt32) {
      mt32 = {c, p, PortName(c, p, cname, pname)};
      return true;
    }
    bool synth_or_hw = (type & (SND_SEQ_PORT_TYPE_SYNTHESIZER | SND_SEQ_PORT_TYPE_SYNTH |
                                SND_SEQ_PORT_TYPE_HARDWARE)) != 0;
    if (other.client < 0 && synth_or_hw && std::strstr(cname, "Midi Through") == nullptr &&
        std::strstr(pname, "Midi Through") == nullptr)
      other = {c, p, PortName(c, p, cname, pname)};
    return false;
  });
  return mt32.client >= 0 ? mt32 : other;
}

PortChoice ChooseNamed(const std::string& name) {
  PortChoice found;
  int want_client = -1, want_port = -1;
  char tail = 0;
  bool numeric = std::sscanf(name.c_str(), "%d:%d%c", &want_client, &want_port, &tail) == 2;
  ForEachPort([&](int c, int p, const char* cname, const char* pname, unsigned) {
    bool match = numeric ? c == want_client && p == want_port
                         : std::strstr(cname, name.c_str()) != nullptr || std::strstr(pname, name.c_str()) != nullptr;
    if (match) found = {c, p, PortName(c, p, cname, pname)};
    return match;
  });
  return found;
}

void CloseSequencer() {
  if (encoder) snd_midi_event_free(encoder);
  encoder = nullptr;
  if (seq) snd_seq_close(seq);
  seq = nullptr;
  seq_port = -1;
}

bool AlsaOpen(const std::string& name, bool automatic, std::string* error) {
  int err = OpenSequencer();
  if (err < 0) {
    seq = nullptr;
    if (automatic) {
      notice = std::string("no ALSA sequencer (") + snd_strerror(err) +
               "): the MIDI output was discarded; --midi-out=raw:PATH or --midi-out=smf:PATH keeps it";
      return true;
    }
    *error = std::string("cannot open the ALSA sequencer: ") + snd_strerror(err);
    return false;
  }
  snd_seq_set_client_name(seq, "QVX Tracker");
  PortChoice choice = automatic ? ChooseAuto() : ChooseNamed(name);
  if (!automatic && choice.client < 0) {
    *error = "no ALSA sequencer port matches \"" + name + "\" (--list-midi lists them)";
    CloseSequencer();
    return false;
  }
  seq_port = snd_seq_create_simple_port(seq, "QVX Tracker", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  if (seq_port < 0 || snd_midi_event_new(1024, &encoder) < 0) {
    *error = "cannot set up the ALSA sequencer port";
    CloseSequencer();
    if (automatic) {
      notice = *error + ": the MIDI output was discarded";
      return true;
    }
    return false;
  }
  if (choice.client >= 0) {
    err = snd_seq_connect_to(seq, seq_port, choice.client, choice.port);
    if (err < 0 && !automatic) {
      *error = "cannot connect to " + choice.name + ": " + snd_strerror(err);
      CloseSequencer();
      return false;
    }
  }
  mode = Mode::kAlsa;
  return true;
}

void AlsaSend(uint8_t byte) {
  snd_seq_event_t ev;
  snd_seq_ev_clear(&ev);
  if (snd_midi_event_encode_byte(encoder, byte, &ev) != 1) return;
  ev.source.port = static_cast<unsigned char>(seq_port);
  snd_seq_ev_set_subs(&ev);
  snd_seq_ev_set_direct(&ev);
  snd_seq_event_output_direct(seq, &ev);
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

namespace machine::midi {

bool ValidSpec(const std::string& spec) {
  if (spec == "auto" || spec == "none") return true;
  for (const char* prefix : {"alsa:", "raw:", "smf:"})
    if (StartsWith(spec, prefix) && spec.size() > std::strlen(prefix)) return true;
  return false;
}

bool Open(const std::string& spec, std::string* error) {
  Finish();
  framer.Reset();
  notice.clear();
  mode = Mode::kNone;
  raw_failed = false;
  if (!ValidSpec(spec)) {
    *error = "unknown MIDI output \"" + spec + "\" (auto, alsa:NAME, raw:PATH, smf:PATH or none)";
    return false;
  }
  if (spec == "none") return true;
  if (spec == "auto") return AlsaOpen("", true, error);
  if (StartsWith(spec, "alsa:")) return AlsaOpen(spec.substr(5), false, error);
  path = spec.substr(4);
  if (StartsWith(spec, "raw:")) {
    raw_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (raw_fd < 0) {
      *error = "cannot open the MIDI output " + path + ": " + std::strerror(errno);
      return false;
    }
    signal(SIGPIPE, SIG_IGN);  // a reader that goes away is an error, not an end
    mode = Mode::kRaw;
    return true;
  }
  if (!SmfOpen(error)) return false;
  mode = Mode::kSmf;
  return true;
}

void Send(uint8_t byte) {
  switch (mode) {
    case Mode::kNone:
      break;
    case Mode::kAlsa:
      AlsaSend(byte);
      break;
    case Mode::kRaw:
      framer.Feed(byte, RawEmit);
      break;
    case Mode::kSmf:
      framer.Feed(byte, SmfEmit);
      break;
  }
}

void Finish() {
  switch (mode) {
    case Mode::kNone:
      break;
    case Mode::kAlsa: {
      snd_seq_drain_output(seq);
      snd_seq_sync_output_queue(seq);
      snd_seq_port_info_t* pinfo;
      snd_seq_port_info_alloca(&pinfo);
      if (snd_seq_get_port_info(seq, seq_port, pinfo) >= 0 && snd_seq_port_info_get_read_use(pinfo) == 0)
        notice = "nothing was connected to the ALSA port \"QVX Tracker\" (" +
                 std::to_string(snd_seq_client_id(seq)) + ":" + std::to_string(seq_port) +
                 "), so the MIDI output was not heard; --list-midi shows the ports";
      CloseSequencer();
      break;
    }
    case Mode::kRaw:
      framer.Flush(RawEmit);
      close(raw_fd);
      raw_fd = -1;
      break;
    case Mode::kSmf:
      framer.Flush(SmfEmit);
      SmfWrite();
      break;
  }
  mode = Mode::kNone;
}

void EmergencyFinish() { SmfWrite(); }

std::string TakeNotice() {
  std::string n;
  n.swap(notice);
  return n;
}

void List(std::FILE* out) {
  int err = OpenSequencer();
  if (err < 0) {
    seq = nullptr;
    std::fprintf(out, "No ALSA sequencer (%s): --midi-out=auto would discard the MIDI output.\n", snd_strerror(err));
    return;
  }
  std::fprintf(out, "Writable ALSA sequencer ports:\n");
  int count = 0;
  ForEachPort([&](int c, int p, const char* cname, const char* pname, unsigned type) {
    std::fprintf(out, "  %s%s%s\n", PortName(c, p, cname, pname).c_str(),
                 (type & SND_SEQ_PORT_TYPE_MIDI_MT32) ? " [MT-32]" : "",
                 (type & (SND_SEQ_PORT_TYPE_SYNTHESIZER | SND_SEQ_PORT_TYPE_SYNTH)) ? " [synthesizer]"
                 : (type & SND_SEQ_PORT_TYPE_HARDWARE)                              ? " [hardware]"
                                                                                    : "");
    ++count;
    return false;
  });
  if (count == 0) std::fprintf(out, "  (none)\n");
  PortChoice choice = ChooseAuto();
  if (choice.client >= 0)
    std::fprintf(out, "--midi-out=auto connects to %s\n", choice.name.c_str());
  else
    std::fprintf(out, "--midi-out=auto offers the port \"QVX Tracker\" for others to connect to\n");
  CloseSequencer();
}

}  // namespace machine::midi
