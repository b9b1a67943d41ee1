// The MIDI output behind the MPU-401's UART: where the byte stream goes
// (--midi-out=SPEC).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace machine::midi {

// Opens the output named by `spec`: "auto", "alsa:NAME", "raw:PATH",
// "smf:PATH" or "none". On failure returns false with a one-line message in
// `*error` and leaves the output discarding. "auto" never fails: without a
// sequencer the bytes are discarded and Notice() says so.
bool Open(const std::string& spec, std::string* error);
// One byte of the stream, with the processor held.
void Send(uint8_t byte);
// Drains and closes the output (writes the MIDI file). Safe to call twice.
void Finish();
// Async-signal-safe: writes the MIDI file as it stands (crash signals).
void EmergencyFinish();
// A line for the user about the output (empty if none), to print after the
// terminal is restored; cleared by reading.
std::string TakeNotice();
// Prints the ports "auto" chooses from to `out` (--list-midi).
void List(std::FILE* out);
// True when `spec` has one of the forms Open accepts.
bool ValidSpec(const std::string& spec);

}  // namespace machine::midi
