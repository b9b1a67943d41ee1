// The MIDI output: where the bytes the MPU-401 sends in UART mode go. This
// file is the dispatcher: the table of output kinds (which also gives the
// help and the messages), the framing for the kinds that want messages and
// the notices. Each kind is a file of its own (midi_out_KIND.cpp; the
// interface is in midi_output.h):
//
//   auto       midi_out.cpp    the first of: an ALSA sequencer port to
//                              connect to (midi_out_alsa.cpp), the built-in
//                              synthesizer on a sound card
//                              (midi_out_synth.cpp), a port offered for
//                              others to connect to, discarding
//   synth      midi_out_synth.cpp
//   wav:PATH   midi_out_synth.cpp
//   alsa:NAME  midi_out_alsa.cpp
//   raw:PATH   midi_out_raw.cpp
//   smf:PATH   midi_out_smf.cpp
//   none       midi_out_none.cpp
#include "platform/midi/midi_out.h"

#include <time.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/midi/midi_output.h"

namespace machine::midi {
namespace {

// Adding a kind: its file, its row here and its open function in
// midi_output.h. The order is the order of --help and of the messages.
const OutputKind kKinds[] = {
    {"auto", "", "the ALSA sequencer: an MT-32, else a synthesizer, else other\n"
                 "hardware; else the built-in synthesizer where a sound card\n"
                 "opens; else a port for others to connect to",
     OpenAuto},
    {"synth", "", "the built-in synthesizer (FluidSynth, General MIDI) on the\n"
                  "sound card: pulseaudio, alsa, sdl2 or a running jack",
     OpenSynth},
    {"wav:", "PATH", "the built-in synthesizer into a WAV file (48 kHz, 16-bit)", OpenWav},
    {"alsa:", "NAME", "the ALSA port CLIENT:PORT, or whose client or port name contains NAME", OpenAlsa},
    {"raw:", "PATH", "the raw bytes to a file, FIFO or MIDI device", OpenRaw},
    {"smf:", "PATH", "a Standard MIDI File written at the end", OpenSmf},
    {"none", "", "nowhere", OpenNone},
};

// The row whose form `text` has, with its argument in `*arg`; null for none.
const OutputKind* Find(const std::string& text, std::string* arg) {
  for (const OutputKind& k : kKinds) {
    size_t n = std::strlen(k.prefix);
    bool takes_arg = n > 0 && k.prefix[n - 1] == ':';
    if (takes_arg ? text.size() > n && text.compare(0, n, k.prefix) == 0 : text == k.prefix) {
      *arg = text.substr(n);
      return &k;
    }
  }
  return nullptr;
}

// The row of `spec`, or null.
const OutputKind* Row(const Spec& spec) {
  if (spec.arg.empty() != (spec.kind.empty() || spec.kind.back() != ':')) return nullptr;
  for (const OutputKind& k : kKinds)
    if (spec.kind == k.prefix) return &k;
  return nullptr;
}

// The open output. `live`: the same, for Silence and EmergencyFinish, which
// take it (null from the emergency end, and from Finish on).
struct Current {
  Output* output = nullptr;
  bool framed = false;
  Framer framer;
};
Current current;
std::atomic<Output*> live{nullptr};
// The emergency end has begun: nothing more is sent, so that no note starts
// after its silence. `sending` counts the Sends under way (both seq_cst: a
// Send either sees `ended` or is waited for).
std::atomic<bool> ended{false};
std::atomic<int> sending{0};
std::string start_notice, end_notice;

}  // namespace

Spec::Spec(const std::string& text) {
  const OutputKind* row = Find(text, &arg);
  kind = row ? row->prefix : "";
  if (!row) arg = text;
}

void Tell(const std::string& line, When when) {
  if (when != When::kEnd) start_notice += line + "\n";
  if (when != When::kStart) end_notice += line + "\n";
}

// The order auto tries. The built-in synthesizer, when there is one, goes
// between the sequencer ports and the port offered for others.
Output* OpenAuto(const std::string&, std::string*) {
  if (Output* alsa = AlsaAutoConnect()) return alsa;  // MT-32, else synthesizer, else hardware
  std::string why;
  if (Output* synth = SynthAuto(&why)) {             // the built-in synthesizer on a sound card
    AlsaAutoPass();
    return synth;
  }
  return AlsaAutoOffer(why);                         // a port for others, else discard
}

std::string Forms() {
  std::string s;
  size_t count = sizeof kKinds / sizeof kKinds[0];
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) s += i + 1 == count ? " or " : ", ";
    s += std::string(kKinds[i].prefix) + kKinds[i].arg;
  }
  return s;
}

std::string Help(int indent) {
  std::string s, pad(static_cast<size_t>(indent), ' ');
  for (const OutputKind& k : kKinds) {
    std::string form = std::string(k.prefix) + k.arg;
    form.resize(form.size() < 10 ? 10 : form.size(), ' ');
    std::string text = k.help;
    size_t at = 0;
    bool first = true;
    do {
      size_t nl = text.find('\n', at);
      std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      s += pad + (first ? form : std::string(form.size(), ' ')) + " " + line + "\n";
      first = false;
      at = nl == std::string::npos ? std::string::npos : nl + 1;
    } while (at != std::string::npos);
  }
  return s;
}

bool Open(const Spec& spec, std::string* error) {
  Finish();
  ended.store(false);
  current = Current();
  start_notice.clear();
  end_notice.clear();
  const OutputKind* row = Row(spec);
  if (!row) {
    *error = "unknown MIDI output \"" + spec.Text() + "\" (" + Forms() + ")";
    return false;
  }
  Output* opened = row->open(spec.arg, error);
  if (!opened) return false;
  current.output = opened;
  current.framed = opened->Framed();
  live.store(opened);
  return true;
}

void Send(uint8_t byte) {
  sending.fetch_add(1);
  if (!ended.load() && current.output) {
    Output* out = current.output;
    if (current.framed)
      current.framer.Feed(byte, [out](const Event& e) { out->Message(e); });
    else
      out->Byte(byte);
  }
  sending.fetch_sub(1);
}

bool Finish() {
  Output* out = current.output;
  if (!out) return true;
  if (current.framed) current.framer.Flush([out](const Event& e) { out->Message(e); });
  bool ok = out->Finish();
  live.store(nullptr);
  current.output = nullptr;
  return ok;
}

void Silence() {
  if (Output* out = live.load()) out->Silence();
}

void EmergencyFinish() {
  // A Send under way ends first (at most 20 ms: this may interrupt one on
  // its own thread).
  ended.store(true);
  for (int i = 0; i < 20 && sending.load() > 0; ++i) {
    const timespec ms{0, 1000000};
    nanosleep(&ms, nullptr);
  }
  if (Output* out = live.exchange(nullptr)) {
    out->Silence();
    out->Emergency();
  }
}

std::string TakeStartNotice() {
  std::string n;
  n.swap(start_notice);
  return n;
}

std::string TakeNotice() {
  std::string n;
  n.swap(end_notice);
  return n;
}

}  // namespace machine::midi
