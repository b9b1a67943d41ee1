// The ALSA output's watch over its destination (midi_alsa_watch.cpp): a
// thread of its own, with a second client that shows no port, follows the
// system announce port. When the destination goes away it says "connection
// to PORT lost", and when a port of the same client and port name comes back
// it connects our port to it again ("connected again to PORT"). Its lines
// are told at the end, when it stops.
#pragma once

#include <alsa/asoundlib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/midi/midi_alsa_ports.h"

namespace machine::midi {

class Watcher {
 public:
  ~Watcher() { Stop(); }
  // Watches the connection of our port `client`:`port` to `destination`;
  // without a second client nothing is watched. While it runs,
  // `*destination` is the watcher's: a port that comes back becomes the
  // destination, for the end to name.
  void Start(int client, int port, PortInfo* destination);
  // Stops the thread and tells its lines (When::kEnd).
  void Stop();

 private:
  void Run(snd_seq_t* watch);
  // One announcement; `*lost` while the destination is away.
  void Take(snd_seq_t* watch, const snd_seq_event_t& ev, bool* lost);
  void Line(const std::string& line);

  int client_ = -1, port_ = -1;
  PortInfo* destination_ = nullptr;
  std::thread* thread_ = nullptr;
  int stop_fd_ = -1;
  std::mutex mutex_;  // of `lines_`; never taken by the sender
  std::vector<std::string> lines_;
};

}  // namespace machine::midi
