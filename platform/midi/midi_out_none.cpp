// The MIDI output "none": discards everything.
#include "platform/midi/midi_output.h"

namespace machine::midi {

bool OpenNone(const std::string&, Output*, std::string*) { return true; }

}  // namespace machine::midi
