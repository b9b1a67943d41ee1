// The sound card's PulseAudio output (PipeWire answers it through
// pipewire-pulse): one playback stream, 48 kHz float stereo, whose buffer the
// server grants, rendered by the sound card in the stream's own thread
// exactly as much as the server asks for.
#pragma once

#include <cstdint>
#include <string>

namespace machine::synth::pulse {

// Fills `frames` frames of `left` and `right` (zeroed) whose first frame the
// server asked for at machine time `now_ns`; called in the stream's thread.
using RenderFn = void (*)(uint64_t now_ns, int frames, float* left, float* right);
// The server played out the stream (an underrun); called in the stream's
// thread before the next RenderFn.
using UnderrunFn = void (*)();

// What the server granted: the stream's target latency and the size of its
// requests, in frames.
struct Granted {
  int latency_frames = 0;
  int request_frames = 0;
};

// Connects to the server and opens the stream on the default sink; until
// Start() the stream plays silence. False with the server's reason in `*why`.
bool Open(RenderFn render, UnderrunFn underrun, Granted* granted, std::string* why);
// From now on the stream's requests are rendered by `render`.
void Start();
// Closes the stream and the connection; safe to call when nothing is open.
void Close();
bool IsOpen();

}  // namespace machine::synth::pulse
