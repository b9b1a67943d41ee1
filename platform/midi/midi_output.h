// Inside the MIDI output (midi_out.h): what each output kind offers the
// dispatcher (midi_out.cpp), and what the dispatcher offers the kinds.
//
// An output kind is one file (midi_out_KIND.cpp) with a class derived from
// Output, whose members are all the state of an open output, an open
// function, and one row of the table in midi_out.cpp. Life of an output:
//   open       the row's open(arg, &error), on the program's thread before
//              the devices attach: makes the kind's object afresh (Slot) and
//              returns it, or returns null with a one-line `error`. It may
//              Tell() lines for the user.
//   Message /  each message of the stream, framed (midi_framer.h), goes to
//   Byte       Message, or, where Framed() is false, each byte to Byte: with
//              the processor held, on the program's thread or the tick
//              thread. Never blocks: an output that can block hands its bytes
//              to a writer thread of its own through a bounded queue, and
//              counts what does not fit.
//   Finish     on the program's thread at shutdown: the dispatcher has passed
//              on the unfinished message; drains, closes, and returns false
//              when the output failed in a way that must change the exit
//              status (it has Tell()'d why).
//   Silence    async-signal-safe, on any thread, possibly while another
//              thread is inside Message, as often as asked (a stop of the
//              process, and before Emergency): sends All Notes Off for what
//              sounds (prebuilt bytes, one write), or records it; the output
//              goes on.
//   Emergency  async-signal-safe, from a crash signal or a forced exit, on any
//              thread, after Silence: writes what must be written. Runs at
//              most once; may run after Finish (a signal during it), and
//              must then do nothing.
// An output object is never destroyed through Output, nor at the program's
// exit (a signal may still reach it then): Slot makes the next one in its
// place at the next open.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "platform/midi/midi_framer.h"

namespace machine::midi {

class Output {
 public:
  virtual bool Framed() const { return true; }
  virtual void Byte(uint8_t) {}
  virtual void Message(const Event&) {}
  virtual bool Finish() { return true; }
  virtual void Silence() {}
  virtual void Emergency() {}

 protected:
  ~Output() = default;
};

// The one object of an output kind. Fresh() destroys the previous one and
// makes a new one, every member as declared.
template <class T>
class Slot {
 public:
  T& Fresh() {
    if (made_) Get().~T();
    made_ = false;
    new (storage_) T();
    made_ = true;
    return Get();
  }
  T& Get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
  bool made_ = false;
};

// A row of the table: `prefix` is the whole spec ("none") or ends in ':'
// ("raw:"), followed then by a non-empty argument named `arg` in the help.
// `help` is the help text, lines separated by '\n'.
struct OutputKind {
  const char* prefix;
  const char* arg;
  const char* help;
  Output* (*open)(const std::string& arg, std::string* error);
};

// The open functions of the kinds (one file each).
Output* OpenNone(const std::string& arg, std::string* error);
Output* OpenAuto(const std::string& arg, std::string* error);
Output* OpenAlsa(const std::string& arg, std::string* error);
Output* OpenRaw(const std::string& arg, std::string* error);
Output* OpenSmf(const std::string& arg, std::string* error);
Output* OpenSynth(const std::string& arg, std::string* error);
Output* OpenWav(const std::string& arg, std::string* error);

// The built-in synthesizer in auto (midi_out_synth.cpp). SynthAuto: plays
// through it where a sound card opens, else null with the reason in `why`.
// SynthAutoLine: the line --list-midi shows for it (true), or the reason it
// would not play (false).
Output* SynthAuto(std::string* why);
bool SynthAutoLine(std::string* line);

// The steps of auto (midi_out_alsa.cpp). AlsaAutoConnect: connects to the
// best sequencer port that takes the connection, telling each that refuses;
// null, with nothing told otherwise and the sequencer, with our port, kept
// open for the later steps. AlsaAutoPass: closes it when a later step takes
// the output instead. AlsaAutoOffer: offers that same port for others to
// connect to (so it appears once), or, without a sequencer, discards (the
// output "none") and tells why (with `no_synth`, why the built-in
// synthesizer did not play either).
Output* AlsaAutoConnect();
void AlsaAutoPass();
Output* AlsaAutoOffer(const std::string& no_synth);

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
