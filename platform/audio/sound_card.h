// The sound card of the output synth: the audio drivers, the hand-over of
// messages from the thread that sends them to the audio thread, and the
// audio thread's rendering with each message at the frame of its time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace machine::synth::card {

// Opens the first audio driver that opens, rendering the synthesizer
// (synth_engine.h, created already); the driver's name, or "" with what each
// driver said in `*tried`.
std::string Open(std::string* tried);
// No driver: the caller's thread is the audio thread and calls Pull (a test
// and benchmark hook).
void OpenForPull();
void Pull(uint64_t now_ns, int frames, float* left, float* right);
// From the thread holding the processor: one General MIDI message (at most
// 3 bytes) at machine time `t_ns`. Never waits; a full queue drops it.
void Push(uint64_t t_ns, const uint8_t* m, size_t n);
// Every note off now, their release and the reverb's tail played down to
// -60 dBFS (at most 2 s), then the driver closed. The messages the queue
// dropped, if any.
uint64_t Close();
// The frames from a message's time to the frame it sounds at: the one fixed
// latency of the driver that opened (a request and a half of the sound
// server's, or a period), before the driver's buffer.
int LatencyFrames();

}  // namespace machine::synth::card
