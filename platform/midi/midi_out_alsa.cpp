// The MIDI outputs "auto" (its sequencer steps) and "alsa:NAME": the ALSA
// sequencer. The program is the client "QVX Tracker" with one readable port
// of that name; ALSA's MIDI event encoder turns the byte stream into events,
// sent direct (no queue) to the port's subscribers, without blocking: an
// event the sequencer does not take is counted, and "N MIDI events could not
// be sent to PORT: reason" is said at the end.
//
//   auto       connects to the best port that takes the connection, in the
//              order of midi_alsa_ports.h (MT-32, synthesizer, other
//              hardware; never Midi Through, our own ports or ports that
//              cannot be written to and subscribed); a port that refuses
//              (another program holds the interface) is said, "cannot connect
//              to PORT: reason", and the next one tried. With none, the
//              port is offered for others to connect to; at the end the
//              subscribers that read it are named, or that none did.
//   alsa:NAME  the port NAME names: an address as the ALSA tools take it
//              (128, 128:0, 20.0, "Munt MT-32:0"), else a port whose client
//              or port name contains NAME.
// The port chosen is said as the output opens, before the screen opens
// ("MIDI output: PORT"), as is a missing sequencer ("no ALSA sequencer")
// or one that cannot be opened ("cannot open the ALSA sequencer: reason").
//
// While connected, a thread of its own (with a second client that shows no
// port) watches the system announce port: when the destination goes away,
// "connection to PORT lost" is said at the end, and the connection is made
// again when a port of the same client and port name comes back ("connected
// again to PORT"). The notes that sound are followed; a crash or a forced exit
// sends All Notes Off for them from prebuilt events with one write(2) to the
// sequencer.
#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/midi/midi_alsa_ports.h"
#include "platform/midi/midi_out.h"
#include "platform/midi/midi_output.h"

namespace machine::midi {
namespace {

constexpr const char* kName = "QVX Tracker";

snd_seq_t* seq = nullptr;
int open_error = 0;  // of the last attempt to open the sequencer
int self = -1;
int our_port = -1;
std::atomic<int> seq_fd{-1};
snd_midi_event_t* encoder = nullptr;
SoundingNotes sounding;
bool connected = false;  // to a destination of our choosing
PortInfo destination;
std::atomic<uint64_t> send_errors{0};
std::atomic<int> last_send_error{0};

// The watcher and what it found (its mutex is never taken by the sender).
// While it runs, `destination` is the watcher's: a port that comes back
// becomes the destination, for the end to name.
std::thread* watcher = nullptr;
int stop_fd = -1;
std::mutex watch_mutex;
std::vector<std::string> watch_lines;

void Quiet(const char*, int, const char*, int, const char*, ...) {}

int OpenSequencer(snd_seq_t** handle, int mode) {
  snd_lib_error_set_handler(Quiet);
  int err = snd_seq_open(handle, "default", mode, SND_SEQ_NONBLOCK);
  if (err < 0) *handle = nullptr;
  return err;
}

std::string OpenErrorText(int err) {
  if (err == -ENOENT || err == -ENODEV || err == -ENXIO) return "no ALSA sequencer";
  return std::string("cannot open the ALSA sequencer: ") + snd_strerror(err);
}

PortInfo Describe(snd_seq_client_info_t* cinfo, snd_seq_port_info_t* pinfo) {
  PortInfo p;
  p.client = snd_seq_port_info_get_client(pinfo);
  p.port = snd_seq_port_info_get_port(pinfo);
  p.client_name = snd_seq_client_info_get_name(cinfo);
  p.port_name = snd_seq_port_info_get_name(pinfo);
  p.capability = snd_seq_port_info_get_capability(pinfo);
  p.type = snd_seq_port_info_get_type(pinfo);
  return p;
}

std::vector<PortInfo> Ports(snd_seq_t* handle) {
  std::vector<PortInfo> ports;
  snd_seq_client_info_t* cinfo;
  snd_seq_port_info_t* pinfo;
  snd_seq_client_info_alloca(&cinfo);
  snd_seq_port_info_alloca(&pinfo);
  snd_seq_client_info_set_client(cinfo, -1);
  while (snd_seq_query_next_client(handle, cinfo) >= 0) {
    snd_seq_port_info_set_client(pinfo, snd_seq_client_info_get_client(cinfo));
    snd_seq_port_info_set_port(pinfo, -1);
    while (snd_seq_query_next_port(handle, pinfo) >= 0) ports.push_back(Describe(cinfo, pinfo));
  }
  return ports;
}

bool PortNow(snd_seq_t* handle, int client, int port, PortInfo* out) {
  snd_seq_client_info_t* cinfo;
  snd_seq_port_info_t* pinfo;
  snd_seq_client_info_alloca(&cinfo);
  snd_seq_port_info_alloca(&pinfo);
  if (snd_seq_get_any_client_info(handle, client, cinfo) < 0) return false;
  if (snd_seq_get_any_port_info(handle, client, port, pinfo) < 0) return false;
  *out = Describe(cinfo, pinfo);
  return true;
}

void CloseSequencer() {
  if (encoder) snd_midi_event_free(encoder);
  encoder = nullptr;
  seq_fd.store(-1);
  if (seq) snd_seq_close(seq);
  seq = nullptr;
  our_port = -1;
  self = -1;
}

// Opens the sequencer with our port; false (and open_error) when it cannot.
bool Start() {
  CloseSequencer();
  connected = false;
  send_errors.store(0);
  sounding.Reset();
  open_error = OpenSequencer(&seq, SND_SEQ_OPEN_OUTPUT);
  if (open_error < 0) return false;
  snd_seq_set_client_name(seq, kName);
  self = snd_seq_client_id(seq);
  our_port = snd_seq_create_simple_port(seq, kName, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  if (our_port < 0 || snd_midi_event_new(1024, &encoder) < 0) {
    open_error = our_port < 0 ? our_port : -ENOMEM;
    CloseSequencer();
    return false;
  }
  struct pollfd pfd;
  if (snd_seq_poll_descriptors(seq, &pfd, 1, POLLOUT) == 1) seq_fd.store(pfd.fd);
  return true;
}

// Connects our port to `p`; false with the reason in `*why` when it refuses.
bool Connect(const PortInfo& p, std::string* why) {
  int err = snd_seq_connect_to(seq, our_port, p.client, p.port);
  if (err < 0) *why = "cannot connect to " + PortLabel(p) + ": " + snd_strerror(err);
  return err >= 0;
}

// Connects to the first of `candidates` that takes it, telling each refusal.
const PortInfo* ConnectFirst(const std::vector<PortInfo>& candidates, When refusals) {
  for (const PortInfo& c : candidates) {
    std::string why;
    if (Connect(c, &why)) return &c;
    Tell(why, refusals);
  }
  return nullptr;
}

// Our port, for the user.
std::string OurPort() {
  return std::string("the ALSA port \"") + kName + "\" (" + std::to_string(self) + ":" + std::to_string(our_port) + ")";
}

// ---- Sending ---------------------------------------------------------------

void Byte(uint8_t byte) {
  snd_seq_event_t ev;
  snd_seq_ev_clear(&ev);
  if (snd_midi_event_encode_byte(encoder, byte, &ev) != 1) return;
  if (ev.type == SND_SEQ_EVENT_NOTEON || ev.type == SND_SEQ_EVENT_NOTEOFF)
    sounding.Sent(static_cast<uint8_t>((ev.type == SND_SEQ_EVENT_NOTEON ? 0x90 : 0x80) | ev.data.note.channel),
                  ev.data.note.note, ev.data.note.velocity);
  else if (ev.type == SND_SEQ_EVENT_CONTROLLER)
    sounding.Sent(static_cast<uint8_t>(0xB0 | ev.data.control.channel), static_cast<uint8_t>(ev.data.control.param),
                  static_cast<uint8_t>(ev.data.control.value));
  ev.source.port = static_cast<unsigned char>(our_port);
  snd_seq_ev_set_subs(&ev);
  snd_seq_ev_set_direct(&ev);
  int err = snd_seq_event_output_direct(seq, &ev);
  if (err < 0) {
    send_errors.fetch_add(1);
    last_send_error.store(err);
    if (ev.type >= SND_SEQ_EVENT_NOTE && ev.type <= SND_SEQ_EVENT_PITCHBEND)
      sounding.LostChannel(ev.type <= SND_SEQ_EVENT_KEYPRESS ? ev.data.note.channel : ev.data.control.channel);
  }
}

// All Notes Off (and sustain off) for what may sound, as events written with
// one write(2). Async-signal-safe.
void SilenceNow() {
  int fd = seq_fd.load();
  if (fd < 0) return;
  uint8_t bytes[SoundingNotes::kMaxAllOff];
  size_t n = sounding.AllOff(bytes);
  snd_seq_event_t events[SoundingNotes::kMaxAllOff / 3];
  size_t count = 0;
  for (size_t i = 0; i + 2 < n; i += 3) {
    snd_seq_event_t& ev = events[count++];
    std::memset(&ev, 0, sizeof ev);
    ev.type = SND_SEQ_EVENT_CONTROLLER;
    ev.flags = SND_SEQ_EVENT_LENGTH_FIXED | SND_SEQ_TIME_STAMP_TICK | SND_SEQ_TIME_MODE_REL;
    ev.queue = SND_SEQ_QUEUE_DIRECT;
    ev.source.port = static_cast<unsigned char>(our_port);
    ev.dest.client = SND_SEQ_ADDRESS_SUBSCRIBERS;
    ev.dest.port = SND_SEQ_ADDRESS_UNKNOWN;
    ev.data.control.channel = bytes[i] & 0x0F;
    ev.data.control.param = bytes[i + 1];
    ev.data.control.value = bytes[i + 2];
  }
  if (count > 0) (void)!write(fd, events, count * sizeof events[0]);
}

// ---- Watching the destination ----------------------------------------------

void WatchLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(watch_mutex);
  watch_lines.push_back(line);
}

void WatchThread(snd_seq_t* watch, int client, int port, PortInfo* dest) {
  bool lost = false;
  int count = snd_seq_poll_descriptors_count(watch, POLLIN);
  std::vector<pollfd> fds(static_cast<size_t>(count) + 1);
  fds[0] = {stop_fd, POLLIN, 0};
  snd_seq_poll_descriptors(watch, fds.data() + 1, static_cast<unsigned>(count), POLLIN);
  for (;;) {
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
    if (fds[0].revents) break;
    snd_seq_event_t* ev = nullptr;
    while (snd_seq_event_input(watch, &ev) >= 0 && ev) {
      switch (ev->type) {
        case SND_SEQ_EVENT_CLIENT_EXIT:
        case SND_SEQ_EVENT_PORT_EXIT:
        case SND_SEQ_EVENT_PORT_UNSUBSCRIBED: {
          bool gone = ev->type == SND_SEQ_EVENT_CLIENT_EXIT ? ev->data.addr.client == dest->client
                      : ev->type == SND_SEQ_EVENT_PORT_EXIT
                          ? ev->data.addr.client == dest->client && ev->data.addr.port == dest->port
                          : ev->data.connect.sender.client == client && ev->data.connect.sender.port == port &&
                                ev->data.connect.dest.client == dest->client &&
                                ev->data.connect.dest.port == dest->port;
          if (gone && !lost) {
            lost = true;
            WatchLine("connection to " + PortLabel(*dest) + " lost");
          }
          break;
        }
        case SND_SEQ_EVENT_PORT_START:
        case SND_SEQ_EVENT_PORT_CHANGE: {
          PortInfo p;
          if (!lost || !PortNow(watch, ev->data.addr.client, ev->data.addr.port, &p)) break;
          if (p.client_name != dest->client_name || p.port_name != dest->port_name) break;
          snd_seq_port_subscribe_t* sub;
          snd_seq_port_subscribe_alloca(&sub);
          snd_seq_addr_t from{static_cast<unsigned char>(client), static_cast<unsigned char>(port)};
          snd_seq_addr_t to{static_cast<unsigned char>(p.client), static_cast<unsigned char>(p.port)};
          snd_seq_port_subscribe_set_sender(sub, &from);
          snd_seq_port_subscribe_set_dest(sub, &to);
          if (snd_seq_subscribe_port(watch, sub) >= 0) {
            lost = false;
            *dest = p;
            WatchLine("connected again to " + PortLabel(p));
          }
          break;
        }
        default:
          break;
      }
    }
  }
  snd_seq_close(watch);
}

void StartWatching() {
  snd_seq_t* watch = nullptr;
  if (OpenSequencer(&watch, SND_SEQ_OPEN_DUPLEX) < 0) return;
  snd_seq_set_client_name(watch, kName);
  int port = snd_seq_create_simple_port(watch, kName, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                        SND_SEQ_PORT_TYPE_APPLICATION);
  if (port < 0 || snd_seq_connect_from(watch, port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0) {
    snd_seq_close(watch);
    return;
  }
  stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  watch_lines.clear();
  watcher = new std::thread(WatchThread, watch, self, our_port, &destination);
}

void StopWatching() {
  if (!watcher) return;
  uint64_t one = 1;
  (void)!write(stop_fd, &one, sizeof one);
  watcher->join();
  delete watcher;
  watcher = nullptr;
  close(stop_fd);
  stop_fd = -1;
  for (const std::string& line : watch_lines) Tell(line, When::kEnd);
  watch_lines.clear();
}

// ---- Finishing -------------------------------------------------------------

// The clients that read our port, named.
std::vector<std::string> Readers() {
  std::vector<std::string> names;
  snd_seq_query_subscribe_t* q;
  snd_seq_query_subscribe_alloca(&q);
  snd_seq_addr_t root{static_cast<unsigned char>(self), static_cast<unsigned char>(our_port)};
  snd_seq_query_subscribe_set_root(q, &root);
  snd_seq_query_subscribe_set_type(q, SND_SEQ_QUERY_SUBS_READ);
  snd_seq_query_subscribe_set_index(q, 0);
  while (snd_seq_query_port_subscribers(seq, q) >= 0) {
    const snd_seq_addr_t* a = snd_seq_query_subscribe_get_addr(q);
    PortInfo p;
    names.push_back(PortNow(seq, a->client, a->port, &p) ? PortLabel(p)
                                                         : std::to_string(a->client) + ":" + std::to_string(a->port));
    snd_seq_query_subscribe_set_index(q, snd_seq_query_subscribe_get_index(q) + 1);
  }
  return names;
}

bool Finish() {
  StopWatching();
  if (send_errors.load() > 0) SilenceNow();
  const std::string ours = OurPort();
  if (uint64_t n = send_errors.load())
    Tell(std::to_string(n) + " MIDI events could not be sent to " +
             (connected ? PortLabel(destination) : ours) + ": " + snd_strerror(last_send_error.load()),
         When::kEnd);
  if (!connected) {
    std::vector<std::string> readers = Readers();
    if (readers.empty()) {
      Tell("nothing was connected to " + ours + ", so the MIDI output was not heard; --list-midi shows the ports",
           When::kEnd);
    } else {
      std::string list;
      for (const std::string& r : readers) list += (list.empty() ? "" : ", ") + r;
      Tell(ours + " was read by " + list, When::kEnd);
    }
  }
  CloseSequencer();
  return true;
}

void Hooks(Output* out) {
  out->byte = Byte;
  out->finish = Finish;
  out->silence = SilenceNow;
}

// The output to `p`, connected: said, and watched.
void Connected(const PortInfo& p, Output* out) {
  destination = p;
  connected = true;
  Tell("MIDI output: " + PortLabel(destination), When::kStart);
  Hooks(out);
  StartWatching();
}

}  // namespace

bool AlsaAutoConnect(Output* out) {
  if (!Start()) return false;
  const std::vector<PortInfo> candidates = AutoCandidates(Ports(seq), self);
  const PortInfo* chosen = ConnectFirst(candidates, When::kBoth);
  if (!chosen) return false;  // kept open: AlsaAutoOffer offers this very port
  Connected(*chosen, out);
  return true;
}

void AlsaAutoPass() { CloseSequencer(); }

void AlsaAutoOffer(Output* out, const std::string& no_synth) {
  if (!seq) {  // AlsaAutoConnect could not open it
    Tell(OpenErrorText(open_error) + (no_synth.empty() ? "" : " and " + no_synth) +
             ": the MIDI output was discarded; --midi-out=wav:PATH renders it into a WAV file,"
             " --midi-out=raw:PATH or --midi-out=smf:PATH keeps it",
         When::kBoth);
    return;
  }
  Tell("MIDI output: " + OurPort() + " for others to connect to", When::kStart);
  Hooks(out);
}

bool OpenAlsa(const std::string& arg, Output* out, std::string* error) {
  if (!Start()) {
    *error = OpenErrorText(open_error);
    return false;
  }
  snd_seq_addr_t addr{};
  int parsed = snd_seq_parse_address(seq, &addr, arg.c_str());
  std::vector<PortInfo> ports = Ports(seq);
  const PortInfo* p = FindPort(arg, parsed < 0 ? -1 : addr.client, parsed < 0 ? -1 : addr.port, ports, self);
  if (!p) {
    *error = "no ALSA sequencer port matches \"" + arg + "\" (--list-midi lists them)";
    CloseSequencer();
    return false;
  }
  if (!Connect(*p, error)) {
    CloseSequencer();
    return false;
  }
  Connected(*p, out);
  return true;
}

void List(std::FILE* out) {
  if (!Start()) {
    std::string line;
    if (SynthAutoLine(&line))
      std::fprintf(out, "%s: %s\n", OpenErrorText(open_error).c_str(), line.c_str());
    else
      std::fprintf(out, "%s and %s: --midi-out=auto would discard the MIDI output.\n",
                   OpenErrorText(open_error).c_str(), line.c_str());
    return;
  }
  std::vector<PortInfo> ports = Ports(seq);
  std::vector<PortInfo> candidates = AutoCandidates(ports, self);
  // What auto would take: the same connections, undone at once.
  const PortInfo* chosen = ConnectFirst(candidates, When::kStart);
  PortInfo pick = chosen ? *chosen : PortInfo();
  if (chosen) snd_seq_disconnect_to(seq, our_port, pick.client, pick.port);
  std::string said = TakeStartNotice();
  std::fprintf(out, "Writable ALSA sequencer ports (* the one --midi-out=auto takes):\n");
  int count = 0;
  for (const PortInfo& p : ports) {
    if (!Nameable(p, self)) continue;
    Rank r = RankPort(p, self);
    const char* tag = r == Rank::kMt32       ? " [MT-32]"
                      : r == Rank::kSynth    ? " [synthesizer]"
                      : r == Rank::kHardware ? " [hardware]"
                      : r == Rank::kSkip     ? " [not for auto]"
                                             : "";
    bool mark = chosen && p.client == pick.client && p.port == pick.port;
    std::fprintf(out, "%s %s%s\n", mark ? "*" : " ", PortLabel(p).c_str(), tag);
    ++count;
  }
  if (count == 0) std::fprintf(out, "  (none)\n");
  std::fputs(said.c_str(), out);
  std::string line;
  if (chosen)
    std::fprintf(out, "--midi-out=auto connects to %s\n", PortLabel(pick).c_str());
  else if (SynthAutoLine(&line))
    std::fprintf(out, "%s\n", line.c_str());
  else
    std::fprintf(out, "--midi-out=auto offers the port \"%s\" for others to connect to (%s)\n", kName,
                 line.c_str());
  CloseSequencer();
}

}  // namespace machine::midi
