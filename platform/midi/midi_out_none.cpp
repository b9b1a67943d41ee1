// The MIDI output "none": discards everything.
#include "platform/midi/midi_output.h"

namespace machine::midi {
namespace {

class NoneOutput final : public Output {
 public:
  bool Framed() const override { return false; }
};

NoneOutput none;

}  // namespace

Output* OpenNone(const std::string&, std::string*) { return &none; }

}  // namespace machine::midi
