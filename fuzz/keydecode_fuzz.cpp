// Fuzz target for the terminal key decoder: any bytes, decoded as a stream
// with the input complete and in pieces as they may arrive, must make
// progress, stay inside the input and give well-formed console codes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/terminal/keydecode.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void DecodeStream(const uint8_t* data, size_t size, bool complete) {
  size_t at = 0;
  while (at < size) {
    const machine::keys::Decoded d = machine::keys::Decode(data + at, size - at, complete);
    Check(d.consumed <= size - at);
    Check(d.count <= 2);
    if (d.count == 2) Check(d.codes[0] == 0 && d.codes[1] != 0);
    if (d.count == 1) Check(d.codes[0] != 0);
    if (d.brk) Check(d.count == 0);
    if (d.consumed == 0) {
      Check(!complete);  // with the input complete every byte is taken
      return;
    }
    at += d.consumed;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DecodeStream(data, size, true);
  DecodeStream(data, size, false);
  const machine::keys::Sequence s = machine::keys::ParseSequence(data, size);
  if (s.status != machine::keys::Sequence::kIncomplete) Check(s.length >= 1 && s.length <= size);
  return 0;
}
