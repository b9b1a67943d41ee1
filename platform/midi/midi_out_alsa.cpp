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
// or one that cannot be opened ("cannot open the ALSA sequencer: reason"),
// once: the line stays above the screen the program shows.
//
// While connected, a thread of its own (with a second client that shows no
// port) watches the system announce port (midi_alsa_watch.h): when the
// destination goes away, "connection to PORT lost" is said at the end, and
// the connection is made again when a port of the same client and port name
// comes back ("connected again to PORT"). The notes that sound are followed;
// a crash or a forced exit sends All Notes Off for them from prebuilt events
// with one write(2) to the sequencer. The sequencer's client is in
// midi_alsa_client.h, --list-midi in midi_alsa_list.cpp.
#include <alsa/asoundlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/midi/midi_alsa_client.h"
#include "platform/midi/midi_alsa_ports.h"
#include "platform/midi/midi_alsa_watch.h"
#include "platform/midi/midi_output.h"

namespace machine::midi {
namespace {

class AlsaOutput final : public Output {
 public:
  ~AlsaOutput();
  // Opens the sequencer with our port and the event encoder; false (and
  // client().error()) when it cannot.
  bool Start();
  void Close();
  SeqClient& client() { return client_; }
  // The output to `p`, connected: said, and watched.
  void Connected(const PortInfo& p);

  bool Framed() const override { return false; }
  void Byte(uint8_t byte) override;
  bool Finish() override;
  void Silence() override;

 private:
  SeqClient client_;
  snd_midi_event_t* encoder_ = nullptr;
  SoundingNotes sounding_;
  bool connected_ = false;  // to a destination of our choosing
  PortInfo destination_;
  std::atomic<uint64_t> send_errors_{0};
  std::atomic<int> last_send_error_{0};
  Watcher watcher_;
};

Slot<AlsaOutput> alsa;

AlsaOutput::~AlsaOutput() { Close(); }

bool AlsaOutput::Start() {
  if (!client_.Open()) return false;
  if (snd_midi_event_new(1024, &encoder_) < 0) {
    encoder_ = nullptr;
    client_.Fail(-ENOMEM);
    return false;
  }
  return true;
}

void AlsaOutput::Close() {
  if (encoder_) snd_midi_event_free(encoder_);
  encoder_ = nullptr;
  client_.Close();
}

void AlsaOutput::Connected(const PortInfo& p) {
  destination_ = p;
  connected_ = true;
  Tell("MIDI output: " + PortLabel(destination_), When::kStart);
  watcher_.Start(client_.self(), client_.port(), &destination_);
}

void AlsaOutput::Byte(uint8_t byte) {
  snd_seq_event_t ev;
  snd_seq_ev_clear(&ev);
  if (snd_midi_event_encode_byte(encoder_, byte, &ev) != 1) return;
  if (ev.type == SND_SEQ_EVENT_NOTEON || ev.type == SND_SEQ_EVENT_NOTEOFF)
    sounding_.Sent(static_cast<uint8_t>((ev.type == SND_SEQ_EVENT_NOTEON ? 0x90 : 0x80) | ev.data.note.channel),
                   ev.data.note.note, ev.data.note.velocity);
  else if (ev.type == SND_SEQ_EVENT_CONTROLLER)
    sounding_.Sent(static_cast<uint8_t>(0xB0 | ev.data.control.channel), static_cast<uint8_t>(ev.data.control.param),
                   static_cast<uint8_t>(ev.data.control.value));
  ev.source.port = static_cast<unsigned char>(client_.port());
  snd_seq_ev_set_subs(&ev);
  snd_seq_ev_set_direct(&ev);
  int err = snd_seq_event_output_direct(client_.seq(), &ev);
  if (err < 0) {
    send_errors_.fetch_add(1);
    last_send_error_.store(err);
    if (ev.type >= SND_SEQ_EVENT_NOTE && ev.type <= SND_SEQ_EVENT_PITCHBEND)
      sounding_.LostChannel(ev.type <= SND_SEQ_EVENT_KEYPRESS ? ev.data.note.channel : ev.data.control.channel);
  }
}

// All Notes Off (and sustain off) for what may sound, as events written with
// one write(2). Async-signal-safe.
void AlsaOutput::Silence() {
  int fd = client_.fd();
  if (fd < 0) return;
  uint8_t bytes[SoundingNotes::kMaxAllOff];
  size_t n = sounding_.AllOff(bytes);
  snd_seq_event_t events[SoundingNotes::kMaxAllOff / 3];
  size_t count = 0;
  for (size_t i = 0; i + 2 < n; i += 3) {
    snd_seq_event_t& ev = events[count++];
    std::memset(&ev, 0, sizeof ev);
    ev.type = SND_SEQ_EVENT_CONTROLLER;
    ev.flags = SND_SEQ_EVENT_LENGTH_FIXED | SND_SEQ_TIME_STAMP_TICK | SND_SEQ_TIME_MODE_REL;
    ev.queue = SND_SEQ_QUEUE_DIRECT;
    ev.source.port = static_cast<unsigned char>(client_.port());
    ev.dest.client = SND_SEQ_ADDRESS_SUBSCRIBERS;
    ev.dest.port = SND_SEQ_ADDRESS_UNKNOWN;
    ev.data.control.channel = bytes[i] & 0x0F;
    ev.data.control.param = bytes[i + 1];
    ev.data.control.value = bytes[i + 2];
  }
  if (count > 0) (void)!write(fd, events, count * sizeof events[0]);
}

bool AlsaOutput::Finish() {
  watcher_.Stop();
  if (send_errors_.load() > 0) Silence();
  const std::string ours = client_.OurPort();
  if (uint64_t n = send_errors_.load())
    Tell(std::to_string(n) + " MIDI events could not be sent to " + (connected_ ? PortLabel(destination_) : ours) +
             ": " + snd_strerror(last_send_error_.load()),
         When::kEnd);
  if (!connected_) {
    std::vector<std::string> readers = client_.Readers();
    if (readers.empty()) {
      Tell("nothing was connected to " + ours + ", so the MIDI output was not heard; --list-midi shows the ports",
           When::kEnd);
    } else {
      std::string list;
      for (const std::string& r : readers) list += (list.empty() ? "" : ", ") + r;
      Tell(ours + " was read by " + list, When::kEnd);
    }
  }
  Close();
  return true;
}

}  // namespace

Output* AlsaAutoConnect() {
  AlsaOutput& out = alsa.Fresh();
  if (!out.Start()) return nullptr;
  SeqClient& c = out.client();
  const std::vector<PortInfo> candidates = AutoCandidates(c.Ports(), c.self());
  const PortInfo* chosen = c.ConnectFirst(candidates, When::kBoth);
  if (!chosen) return nullptr;  // kept open: AlsaAutoOffer offers this very port
  out.Connected(*chosen);
  return &out;
}

void AlsaAutoPass() { alsa.Get().Close(); }

Output* AlsaAutoOffer(const std::string& no_synth) {
  AlsaOutput& out = alsa.Get();
  if (!out.client().open()) {  // AlsaAutoConnect could not open it
    Tell(OpenErrorText(out.client().error()) + (no_synth.empty() ? "" : " and " + no_synth) +
             ": the MIDI output was discarded; --midi-out=wav:PATH renders it into a WAV file,"
             " --midi-out=raw:PATH or --midi-out=smf:PATH keeps it",
         When::kStart);
    return OpenNone("", nullptr);
  }
  Tell("MIDI output: " + out.client().OurPort() + " for others to connect to", When::kStart);
  return &out;
}

Output* OpenAlsa(const std::string& arg, std::string* error) {
  AlsaOutput& out = alsa.Fresh();
  if (!out.Start()) {
    *error = OpenErrorText(out.client().error());
    return nullptr;
  }
  SeqClient& c = out.client();
  snd_seq_addr_t addr{};
  int parsed = snd_seq_parse_address(c.seq(), &addr, arg.c_str());
  std::vector<PortInfo> ports = c.Ports();
  const PortInfo* p = FindPort(arg, parsed < 0 ? -1 : addr.client, parsed < 0 ? -1 : addr.port, ports, c.self());
  if (!p) {
    *error = "no ALSA sequencer port matches \"" + arg + "\" (--list-midi lists them)";
    out.Close();
    return nullptr;
  }
  if (!c.Connect(*p, error)) {
    out.Close();
    return nullptr;
  }
  out.Connected(*p);
  return &out;
}

}  // namespace machine::midi
