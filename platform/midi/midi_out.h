// The MIDI output behind the MPU-401's UART: where the byte stream goes
// (--midi-out=SPEC). The kinds of output and their forms are listed once, in
// the table of midi_out.cpp, which also gives the help and the messages.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace machine::midi {

// Opens the output named by `spec` (see Help()). On failure returns false
// with a one-line message in `*error` and leaves the output discarding.
// "auto" never fails: without a sequencer the bytes are discarded and the
// notices say so.
bool Open(const std::string& spec, std::string* error);
// One byte of the stream, with the processor held. Never blocks.
void Send(uint8_t byte);
// Drains and closes the output (writes the MIDI file). Safe to call twice.
// False when the output failed in a way the exit status must show (a MIDI
// file that could not be written); the notice says why.
bool Finish();
// Async-signal-safe: silences the notes that sound where the output allows
// it (raw, ALSA: All Notes Off on their channels); the output goes on (a stop
// of the process).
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
// Prints the ports "auto" chooses from to `out` (--list-midi).
void List(std::FILE* out);
// True when `spec` has one of the forms Open accepts.
bool ValidSpec(const std::string& spec);
// The forms, for messages: "auto, alsa:NAME, raw:PATH, smf:PATH or none".
std::string Forms();
// The help for --midi-out=SPEC: one line per form, each indented by
// `indent` spaces and ending in '\n'.
std::string Help(int indent);

}  // namespace machine::midi
