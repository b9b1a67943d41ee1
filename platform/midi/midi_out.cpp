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

const OutputKind* Find(const std::string& spec, std::string* arg) {
  for (const OutputKind& k : kKinds) {
    size_t n = std::strlen(k.prefix);
    bool takes_arg = n > 0 && k.prefix[n - 1] == ':';
    if (takes_arg ? spec.size() > n && spec.compare(0, n, k.prefix) == 0 : spec == k.prefix) {
      *arg = spec.substr(n);
      return &k;
    }
  }
  return nullptr;
}

Output output;
std::atomic<void (*)()> emergency{nullptr};
std::atomic<void (*)()> silence{nullptr};
bool open = false;
// The emergency end has begun: nothing more is sent, so that no note starts
// after its silence. `sending` counts the Sends under way (both seq_cst: a
// Send either sees `ended` or is waited for).
std::atomic<bool> ended{false};
std::atomic<int> sending{0};
Framer framer;
std::string start_notice, end_notice;

}  // namespace

void Tell(const std::string& line, When when) {
  if (when != When::kEnd) start_notice += line + "\n";
  if (when != When::kStart) end_notice += line + "\n";
}

// The order auto tries. The built-in synthesizer, when there is one, goes
// between the sequencer ports and the port offered for others.
bool OpenAuto(const std::string&, Output* out, std::string*) {
  if (AlsaAutoConnect(out)) return true;  // MT-32, else synthesizer, else hardware
  std::string why;
  if (SynthAuto(out, &why)) {             // the built-in synthesizer on a sound card
    AlsaAutoPass();
    return true;
  }
  AlsaAutoOffer(out, why);                // a port for others, else discard
  return true;
}

bool ValidSpec(const std::string& spec) {
  std::string arg;
  return Find(spec, &arg) != nullptr;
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

bool Open(const std::string& spec, std::string* error) {
  Finish();
  ended.store(false);
  framer.Reset();
  start_notice.clear();
  end_notice.clear();
  std::string arg;
  const OutputKind* kind = Find(spec, &arg);
  if (!kind) {
    *error = "unknown MIDI output \"" + spec + "\" (" + Forms() + ")";
    return false;
  }
  Output opened;
  if (!kind->open(arg, &opened, error)) return false;
  output = opened;
  silence.store(output.silence);
  emergency.store(output.emergency);
  open = true;
  return true;
}

void Send(uint8_t byte) {
  sending.fetch_add(1);
  if (!ended.load()) {
    if (output.byte) output.byte(byte);
    if (output.message) framer.Feed(byte, output.message);
  }
  sending.fetch_sub(1);
}

bool Finish() {
  if (!open) return true;
  if (output.message) framer.Flush(output.message);
  bool ok = output.finish ? output.finish() : true;
  silence.store(nullptr);
  emergency.store(nullptr);
  output = Output();
  open = false;
  return ok;
}

void Silence() {
  if (void (*s)() = silence.load()) s();
}

void EmergencyFinish() {
  // A Send under way ends first (at most 20 ms: this may interrupt one on
  // its own thread).
  ended.store(true);
  for (int i = 0; i < 20 && sending.load() > 0; ++i) {
    const timespec ms{0, 1000000};
    nanosleep(&ms, nullptr);
  }
  if (void (*s)() = silence.exchange(nullptr)) s();
  if (void (*e)() = emergency.exchange(nullptr)) e();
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
