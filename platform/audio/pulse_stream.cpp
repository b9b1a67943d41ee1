// The PulseAudio output (pulse_stream.h), on libpulse's asynchronous API.
//
// A threaded mainloop of libpulse runs the connection; its thread is the
// audio thread. It asks for real-time scheduling (SCHED_FIFO, just below the
// timer's), else a better nice value, and does without when the system
// refuses. The playback stream (48 kHz, 32-bit float, stereo, on the default
// sink) asks for a target latency of 25 ms with requests of 5 ms and lets
// the server adjust them (PA_STREAM_ADJUST_LATENCY): the server grants the
// buffer it can keep fed, not the smallest one. Each write request is
// rendered at once, exactly the bytes the server asks for, into the server's
// own memory (pa_stream_begin_write, pa_stream_write). A request larger than
// the renderer's scratch buffer is rendered in pieces, each as the request
// of its first frame would be, so the renderer sees one request.
//
// Until Start() the requests get silence (the sound card sets its timing
// up after the grant is known). An underrun (the server played out the
// stream) is passed on before the next request; the server waits for a full
// buffer before it plays again, so the latency is the granted one again.
#include "platform/audio/pulse_stream.h"

#include <pthread.h>
#include <pulse/pulseaudio.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/pc/clock.h"

namespace machine::synth::pulse {
namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr size_t kFrameBytes = kChannels * sizeof(float);
constexpr pa_usec_t kTargetLatencyUs = 25000;
constexpr pa_usec_t kRequestUs = 5000;
constexpr int kScratchFrames = 8192;
constexpr int kPriority = 9;  // SCHED_FIFO; the timer's thread has 10

struct State {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  RenderFn render = nullptr;
  UnderrunFn underrun = nullptr;
  std::atomic<bool> started{false};
  bool raised = false;  // the mainloop thread's scheduling (mainloop thread)
  std::vector<float> left, right;
};
State state;

// Called in callbacks, which libpulse may also run in the thread that
// connects: only the mainloop's own thread is raised.
void RaiseThisThread() {
  if (state.raised || !pa_threaded_mainloop_in_thread(state.loop)) return;
  state.raised = true;
  sched_param param{};
  param.sched_priority = kPriority;
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0)
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -10);
}

void OnContextState(pa_context*, void*) { pa_threaded_mainloop_signal(state.loop, 0); }

void OnStreamState(pa_stream*, void*) { pa_threaded_mainloop_signal(state.loop, 0); }

void OnUnderflow(pa_stream*, void*) {
  if (state.started.load(std::memory_order_acquire)) state.underrun();
}

void OnWrite(pa_stream* s, size_t nbytes, void*) {
  const uint64_t now = ClockNs();
  RaiseThisThread();
  const bool started = state.started.load(std::memory_order_acquire);
  uint64_t done = 0;  // frames
  size_t left = nbytes / kFrameBytes;
  while (left > 0) {
    void* data = nullptr;
    size_t bytes = std::min<size_t>(left, kScratchFrames) * kFrameBytes;
    if (pa_stream_begin_write(s, &data, &bytes) < 0 || data == nullptr) return;
    const int n = static_cast<int>(std::min<size_t>(bytes / kFrameBytes, std::min<size_t>(left, kScratchFrames)));
    if (n == 0) {
      pa_stream_cancel_write(s);
      return;
    }
    auto* out = static_cast<float*>(data);
    if (started) {
      std::fill_n(state.left.begin(), n, 0.0f);
      std::fill_n(state.right.begin(), n, 0.0f);
      state.render(now + done * 1000000000 / kRate, n, state.left.data(), state.right.data());
      for (int i = 0; i < n; ++i) {
        out[2 * i] = state.left[static_cast<size_t>(i)];
        out[2 * i + 1] = state.right[static_cast<size_t>(i)];
      }
    } else {
      std::fill_n(out, 2 * n, 0.0f);
    }
    pa_stream_write(s, data, static_cast<size_t>(n) * kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE);
    done += static_cast<uint64_t>(n);
    left -= static_cast<size_t>(n);
  }
}

// Waits (mainloop locked) until `ready()` or `failed()` holds.
template <typename Ready, typename Failed>
bool WaitFor(Ready ready, Failed failed) {
  for (;;) {
    if (ready()) return true;
    if (failed()) return false;
    pa_threaded_mainloop_wait(state.loop);
  }
}

std::string Reason() {
  const int e = state.context ? pa_context_errno(state.context) : PA_ERR_INTERNAL;
  return e == PA_ERR_CONNECTIONREFUSED ? "no sound server answered (PulseAudio or PipeWire)" : pa_strerror(e);
}

bool Connect(std::string* why) {
  state.context = pa_context_new(pa_threaded_mainloop_get_api(state.loop), "QVX Tracker");
  if (state.context == nullptr) {
    *why = "cannot start a PulseAudio client";
    return false;
  }
  pa_context_set_state_callback(state.context, OnContextState, nullptr);
  if (pa_context_connect(state.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    *why = Reason();
    return false;
  }
  const bool ok = WaitFor([] { return pa_context_get_state(state.context) == PA_CONTEXT_READY; },
                          [] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(state.context)); });
  if (!ok) *why = Reason();
  return ok;
}

bool Connect(Granted* granted, std::string* why) {
  if (!Connect(why)) return false;
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, kChannels};
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
  state.stream = pa_stream_new_with_proplist(state.context, "built-in synthesizer", &spec, nullptr, props);
  pa_proplist_free(props);
  if (state.stream == nullptr) {
    *why = Reason();
    return false;
  }
  pa_stream_set_state_callback(state.stream, OnStreamState, nullptr);
  pa_stream_set_write_callback(state.stream, OnWrite, nullptr);
  pa_stream_set_underflow_callback(state.stream, OnUnderflow, nullptr);
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kTargetLatencyUs, &spec));
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(pa_usec_to_bytes(kRequestUs, &spec));
  attr.fragsize = static_cast<uint32_t>(-1);
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
  if (pa_stream_connect_playback(state.stream, nullptr, &attr, flags, nullptr, nullptr) < 0) {
    *why = Reason();
    return false;
  }
  if (!WaitFor([] { return pa_stream_get_state(state.stream) == PA_STREAM_READY; },
               [] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(state.stream)); })) {
    *why = Reason();
    return false;
  }
  const pa_buffer_attr* got = pa_stream_get_buffer_attr(state.stream);
  granted->latency_frames = got ? static_cast<int>(got->tlength / kFrameBytes) : 0;
  granted->request_frames = got ? static_cast<int>(got->minreq / kFrameBytes) : 0;
  return true;
}

}  // namespace

bool Open(RenderFn render, UnderrunFn underrun, Granted* granted, std::string* why) {
  Close();
  state.render = render;
  state.underrun = underrun;
  state.started.store(false);
  state.raised = false;
  state.left.assign(kScratchFrames, 0.0f);
  state.right.assign(kScratchFrames, 0.0f);
  state.loop = pa_threaded_mainloop_new();
  if (state.loop == nullptr || pa_threaded_mainloop_start(state.loop) < 0) {
    *why = "cannot start a PulseAudio client";
    Close();
    return false;
  }
  pa_threaded_mainloop_lock(state.loop);
  const bool ok = Connect(granted, why);
  pa_threaded_mainloop_unlock(state.loop);
  if (!ok) Close();
  return ok;
}

void Start() { state.started.store(true, std::memory_order_release); }

bool IsOpen() { return state.loop != nullptr; }

void Close() {
  if (state.loop == nullptr) return;
  pa_threaded_mainloop_lock(state.loop);
  if (state.stream) pa_stream_disconnect(state.stream);
  if (state.context) pa_context_disconnect(state.context);
  pa_threaded_mainloop_unlock(state.loop);
  pa_threaded_mainloop_stop(state.loop);
  if (state.stream) pa_stream_unref(state.stream);
  if (state.context) pa_context_unref(state.context);
  pa_threaded_mainloop_free(state.loop);
  state.stream = nullptr;
  state.context = nullptr;
  state.loop = nullptr;
  state.started.store(false);
}

}  // namespace machine::synth::pulse
