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
// False with a one-line reason in `*error` when `path` has neither extension
// or its temporary file cannot be made.
bool Prepare(const std::string& path, Options* options, std::string* error);
// After the boot: the program's own standard output is kept aside (shown only
// if the run fails) and the progress line starts, on a terminal only, a few
// times a second from `progress`.
void Begin(Progress progress);
// After the shutdown, with the program's exit status: on success the file
// replaces `path` by a rename and the final line names it with its length
// in song time and its size; otherwise the temporary file is removed and the
// program's output is shown. Returns the exit status.
int End(int status);
// The run ends early (a break): the temporary file is removed.
void Abandon();
// `text` with the temporary file's name replaced by the exported file's.
std::string Named(std::string text);

}  // namespace machine::exporting
