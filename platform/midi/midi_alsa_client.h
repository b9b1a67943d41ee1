// The ALSA output's client of the sequencer (midi_alsa_client.cpp): the
// program as the client "QVX Tracker" with one readable port of that name,
// and the questions the output and --list-midi ask the sequencer through it:
// its ports, a port now, connections to ports, the clients that read ours.
// Library messages are kept off the terminal.
#pragma once

#include <alsa/asoundlib.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/midi/midi_alsa_ports.h"
#include "platform/midi/midi_output.h"

namespace machine::midi {

constexpr const char* kAlsaName = "QVX Tracker";

// Opens the sequencer `handle` in `mode` (SND_SEQ_OPEN_*), non-blocking;
// the error (negative) or 0. Null on failure.
int OpenSequencer(snd_seq_t** handle, int mode);
// The user's line for a sequencer that did not open with `err`: "no ALSA
// sequencer", or "cannot open the ALSA sequencer: reason".
std::string OpenErrorText(int err);
// The port `client`:`port` as it is now; false when it is gone.
bool PortNow(snd_seq_t* handle, int client, int port, PortInfo* out);

class SeqClient {
 public:
  ~SeqClient() { Close(); }
  // Opens the sequencer with our port; false (and error()) when it cannot.
  bool Open();
  void Close();
  // Closes it as failed with `err` (negative): what error() then gives.
  void Fail(int err) {
    Close();
    error_ = err;
  }
  bool open() const { return seq_ != nullptr; }
  int error() const { return error_; }
  snd_seq_t* seq() const { return seq_; }
  int self() const { return self_; }
  int port() const { return port_; }
  // The descriptor events are written to, for the signal-safe path; -1 when
  // closed.
  int fd() const { return fd_.load(); }

  std::vector<PortInfo> Ports() const;
  // Connects our port to `p`; false with the reason in `*why` when it refuses.
  bool Connect(const PortInfo& p, std::string* why);
  // Connects to the first of `candidates` that takes it, telling each refusal.
  const PortInfo* ConnectFirst(const std::vector<PortInfo>& candidates, When refusals);
  // Our port, for the user: the ALSA port "QVX Tracker" (128:0).
  std::string OurPort() const;
  // The clients that read our port, named.
  std::vector<std::string> Readers() const;

 private:
  snd_seq_t* seq_ = nullptr;
  int error_ = 0;  // of the last attempt to open the sequencer
  int self_ = -1;
  int port_ = -1;
  std::atomic<int> fd_{-1};
};

}  // namespace machine::midi
