// --export=OUT.mid|OUT.wav: a whole run of the program on the fast clock into
// one file, with a progress line and a final line for the user.
#pragma once

#include <string>

#include "platform/machine.h"

namespace machine::exporting {

// How far the program's work has come, 0 to 1; read with the processor held.
using Progress = double (*)();

// Turns `options` into those of an export to `path`, chosen by its extension
// (.mid or .midi: the Standard MIDI File, smf:; .wav: the built-in
// synthesizer's WAV file, wav:): the fast clock, no terminal and no MIDI
// anywhere else; the output is written to a temporary file beside `path`.
// `program` names the program in its lines. False with a one-line reason in
// `*error` when `path` has neither extension or its temporary file cannot be
// made.
bool Prepare(const std::string& path, const char* program, Options* options, std::string* error);
// After the boot: the program's own standard output is kept aside and the
// progress line starts, on a terminal only, a few times a second from
// `progress`.
void Begin(Progress progress);
// After the shutdown, with the program's own result and whether the output
// failed (and has said why): on success the file replaces `path` by a
// rename and the final line names it with its length in song time and its
// size; otherwise the temporary file is removed, and a program that failed
// has its last line shown (its reason). Returns the exit status.
int End(int result, bool output_failed);
// The run ends early: the temporary file is removed; after the signal `sig`
// (0: none, a failed boot) one line says that the file was not written.
void Abandon(int sig);
// The same from a forced end (the signal thread, a crash handler, exit()):
// async-signal-safe, and never held up by a terminal that does not read.
void EmergencyAbandon(int sig);
// `text` with the temporary file's name replaced by the exported file's.
std::string Named(std::string text);

}  // namespace machine::exporting
