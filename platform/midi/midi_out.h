// The MIDI output behind the MPU-401's UART: where the byte stream goes
// (--midi-out=SPEC). The kinds of output and their forms are listed once, in
// the table of midi_out.cpp, which also gives the help and the messages.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace machine::midi {

// What --midi-out says: the prefix of a row of the table and its argument
// ("raw:" and "out.mid"), parsed once from the text, or given as they are
// (Spec("smf:", path)). A text converts to a spec where a spec is wanted
// (Options{.midi_out = "none"}). A text of none of the forms gives a spec
// that is not valid(), which Open refuses.
struct Spec {
  std::string kind = "auto";  // the row's prefix; empty for a text of no form
  std::string arg;

  Spec() = default;
  Spec(const char* prefix, const std::string& argument) : kind(prefix), arg(argument) {}
  Spec(const std::string& text);
  Spec(const char* text) : Spec(std::string(text)) {}
  bool valid() const { return !kind.empty(); }
  // The text it stands for, as --midi-out takes it.
  std::string Text() const { return kind + arg; }
  friend bool operator==(const Spec& a, const Spec& b) { return a.kind == b.kind && a.arg == b.arg; }
};

// Opens the output `spec` names (see Help()). On failure returns false with
// a one-line message in `*error` and leaves the output discarding. "auto"
// never fails: without a sequencer the bytes are discarded and the notices
// say so.
bool Open(const Spec& spec, std::string* error);
// One byte of the stream, with the processor held. Never blocks.
void Send(uint8_t byte);
// Drains and closes the output (writes the MIDI file). Safe to call twice.
// False when the output failed in a way the exit status must show (a MIDI
// file that could not be written); the notice says why.
bool Finish();
// Async-signal-safe: silences the notes that sound where the output allows
// it (raw, ALSA: All Notes Off on their channels; smf: recorded so); the
// output goes on (a stop of the process).
void Silence();
// Async-signal-safe: stops all sending (a Send under way is let end), then
// Silence(), then writes the MIDI file as it stands (crash signals, forced
// exits). Later calls do nothing.
void EmergencyFinish();
// Lines for the user about the output (empty if none), one per line, each
// ending in '\n'; cleared by reading. TakeStartNotice(): to show as the
// output opens, before the screen does (the port chosen, a sequencer that is
// missing). TakeNotice(): to show after the terminal is restored.
std::string TakeStartNotice();
std::string TakeNotice();
// Prints the ports "auto" chooses from to `out` (--list-midi), marking the
// one `spec` takes: the one alsa:NAME names, else the one auto takes.
void List(const Spec& spec, std::FILE* out);
// The forms, for messages: "auto, alsa:NAME, raw:PATH, smf:PATH or none".
std::string Forms();
// The help for --midi-out=SPEC: one line per form, each indented by
// `indent` spaces and ending in '\n'.
std::string Help(int indent);

}  // namespace machine::midi
