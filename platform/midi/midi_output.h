// Inside the MIDI output (midi_out.h): what each output kind offers the
// dispatcher (midi_out.cpp), and what the dispatcher offers the kinds.
//
// An output kind is one file (midi_out_KIND.cpp) with an open function, and
// one row of the table in midi_out.cpp. Life of an output:
//   open       the row's open(arg, &output, &error), on the program's thread
//              before the devices attach. It fills in the hooks it has and
//              returns true, or returns false with a one-line `error`. It may
//              Tell() lines for the user.
//   message /  each byte the MPU-401 sends goes to `byte`, or, framed
//   byte       (midi_framer.h), each message to `message`: with the
//              processor held, on the program's thread or the tick thread.
//              Never blocks: an output that can block hands its bytes to a
//              writer thread of its own through a bounded queue, and counts
//              what does not fit.
//   finish     on the program's thread at shutdown: the dispatcher has passed
//              on the unfinished message; drains, closes, and returns false
//              when the output failed in a way that must change the exit
//              status (it has Tell()'d why).
//   silence    async-signal-safe, on any thread, possibly while another
//              thread is inside `message`, as often as asked (a stop of the
//              process, and before `emergency`): sends All Notes Off for what
//              sounds (prebuilt bytes, one write); the output goes on.
//   emergency  async-signal-safe, from a crash signal or a forced exit, on any
//              thread, after `silence`: writes what must be written. Runs at
//              most once; may run after `finish`, and must then do nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/midi/midi_framer.h"

namespace machine::midi {

struct Output {
  void (*byte)(uint8_t byte) = nullptr;
  void (*message)(const Event& message) = nullptr;
  bool (*finish)() = nullptr;
  void (*silence)() = nullptr;
  void (*emergency)() = nullptr;
};

// A row of the table: `prefix` is the whole spec ("none") or ends in ':'
// ("raw:"), followed then by a non-empty argument named `arg` in the help.
// `help` is the help text, lines separated by '\n'.
struct OutputKind {
  const char* prefix;
  const char* arg;
  const char* help;
  bool (*open)(const std::string& arg, Output* output, std::string* error);
};

// The open functions of the kinds (one file each).
bool OpenNone(const std::string& arg, Output* output, std::string* error);
bool OpenAuto(const std::string& arg, Output* output, std::string* error);
bool OpenAlsa(const std::string& arg, Output* output, std::string* error);
bool OpenRaw(const std::string& arg, Output* output, std::string* error);
bool OpenSmf(const std::string& arg, Output* output, std::string* error);
bool OpenSynth(const std::string& arg, Output* output, std::string* error);
bool OpenWav(const std::string& arg, Output* output, std::string* error);

// The built-in synthesizer in auto (midi_out_synth.cpp). SynthAuto: plays
// through it where a sound card opens (true), else false with the reason in
// `why`. SynthAutoLine: the line --list-midi shows for it (true), or the
// reason it would not play (false).
bool SynthAuto(Output* output, std::string* why);
bool SynthAutoLine(std::string* line);

// The steps of auto (midi_out_alsa.cpp). AlsaAutoConnect: connects to the
// best sequencer port that takes the connection (true), telling each that
// refuses; false, with nothing told otherwise and the sequencer, with our
// port, kept open for the later steps. AlsaAutoPass: closes it when a later
// step takes the output instead. AlsaAutoOffer: offers that same port for
// others to connect to (so it appears once), or, without a sequencer,
// discards and tells why (with `no_synth`, why the built-in synthesizer did
// not play either).
bool AlsaAutoConnect(Output* output);
void AlsaAutoPass();
void AlsaAutoOffer(Output* output, const std::string& no_synth);

// Lines for the user. kStart: shown on standard error as the output opens,
// before the screen does. kEnd: shown after the terminal is restored at the
// end. kBoth: both.
enum class When { kStart, kEnd, kBoth };
void Tell(const std::string& line, When when);

// The notes a stream leaves sounding, per channel, for the emergency path.
// Sent() sees each message sent (processor held), framed (midi_framer.h; all
// but channel messages are passed over) or as a channel message's status
// and data bytes; Lost() marks the channel of a channel message that did not
// reach the output; AllOff() builds, without locks or heap, the messages that
// silence every channel that may sound: sustain off where the pedal is down,
// then All Notes Off (Bn 7B 00).
class SoundingNotes {
 public:
  static constexpr size_t kMaxAllOff = 16 * 6;
  void Sent(const Event& message);
  void Sent(uint8_t status, uint8_t d1, uint8_t d2);
  void Lost(const Event& message);
  void LostChannel(int channel);
  size_t AllOff(uint8_t* out) const;
  void Reset();

 private:
  uint64_t notes_[16][2] = {};
  std::atomic<uint16_t> channels_{0};   // a note on, or a message lost
  std::atomic<uint16_t> sustained_{0};  // pedal down, or a message lost
};

}  // namespace machine::midi
