// The WAV file of the output wav:PATH: 48 kHz, 16-bit stereo PCM, written by
// a thread of its own from a 16 MB ring, so the renderer never waits for the
// disk while there is room in the ring.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace machine::synth::wav {

// Creates the file at `path` with a header for no data and starts the
// writer; on failure false with one line in `*error` (nothing is left).
bool Open(const std::string& path, std::string* error);
// Hands `n` bytes of PCM (whole frames) to the writer. With `wait`, waits
// for room in the ring (the fast clock: the file is complete or it fails);
// without, what does not fit is lost and counted (a sound card's real time).
// False from the first failed write on: nothing more is taken.
bool Put(const uint8_t* pcm, size_t n, bool wait);
bool Failed();
// Waits for the writer, writes the header with the sizes, syncs and closes.
// False, with one line in `*why`, when a write failed or audio was lost: the
// file misses audio.
bool Close(std::string* why);
// Async-signal-safe: the header covers what has been written.
void Emergency();

}  // namespace machine::synth::wav
