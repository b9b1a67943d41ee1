// The MIDI message framer and the sounding-note follower over any byte
// stream: the framed messages, passed on as the raw output passes them,
// give back the stream byte for byte; every channel message is a status and
// its data; the All Notes Off built for what sounds stays within its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/midi/midi_framer.h"
#include "platform/midi/midi_output.h"

using machine::midi::Event;
using machine::midi::Kind;

namespace {

machine::midi::Framer framer;  // 8 KB of state: not on the stack
std::vector<uint8_t> passed;
machine::midi::SoundingNotes sounding;

void Check(bool ok) {
  if (!ok) std::abort();
}

void Emit(const Event& e) {
  Check(e.size > 0 && e.implied <= e.size);
  if (e.kind == Kind::kChannel) {
    Check(e.data[0] >= 0x80 && e.data[0] < 0xF0);
    Check(e.size == 1 + static_cast<size_t>(machine::midi::DataCount(e.data[0])));
    for (size_t i = 1; i < e.size; ++i) Check(e.data[i] < 0x80);
  }
  if (e.kind == Kind::kSysEx) {
    Check(e.size <= machine::midi::kSysExChunk);
    Check(!e.first || e.data[0] == 0xF0);
  }
  passed.insert(passed.end(), e.data + e.implied, e.data + e.size);
  sounding.Sent(e);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  framer.Reset();
  passed.clear();
  sounding.Reset();
  for (size_t i = 0; i < size; ++i) framer.Feed(data[i], Emit);
  framer.Flush(Emit);
  Check(passed == std::vector<uint8_t>(data, data + size));
  uint8_t off[machine::midi::SoundingNotes::kMaxAllOff];
  size_t n = sounding.AllOff(off);
  Check(n % 3 == 0 && n <= sizeof off);
  for (size_t i = 0; i < n; i += 3) Check((off[i] & 0xF0) == 0xB0 && (off[i + 1] == 64 || off[i + 1] == 123));
  return 0;
}
