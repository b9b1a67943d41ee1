// The ALSA output's watch over its destination (midi_alsa_watch.h).
#include "platform/midi/midi_alsa_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/midi/midi_alsa_client.h"
#include "platform/midi/midi_output.h"

namespace machine::midi {

// Start subscribes a second sequencer client to the system announce port and hands it to a thread,
// which closes it on leaving Run. Run sleeps in poll on the stop eventfd and the sequencer's
// descriptors and passes each event to Take, which flips the thread's own `lost` flag as the
// destination goes and returns. Lines gather in `lines_` until Stop has joined the thread and
// tells them from its caller's thread.
void Watcher::Line(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(line);
}

void Watcher::Take(snd_seq_t* watch, const snd_seq_event_t& ev, bool* lost) {
  PortInfo* dest = destination_;
  switch (ev.type) {
    case SND_SEQ_EVENT_CLIENT_EXIT:
    case SND_SEQ_EVENT_PORT_EXIT:
    case SND_SEQ_EVENT_PORT_UNSUBSCRIBED: {
      // With destination 128:0, the exit of client 128 or of port 128:0 counts, that of 128:1 does
      // not; an unsubscription must name our port as sender too, so another program's
      // disconnection is ignored.
      bool gone = ev.type == SND_SEQ_EVENT_CLIENT_EXIT ? ev.data.addr.client == dest->client
                  : ev.type == SND_SEQ_EVENT_PORT_EXIT
                      ? ev.data.addr.client == dest->client && ev.data.addr.port == dest->port
                      : ev.data.connect.sender.client == client_ && ev.data.connect.sender.port == port_ &&
                            ev.data.connect.dest.client == dest->client && ev.data.connect.dest.port == dest->port;
      if (gone && !*lost) {
        *lost = true;
        Line("connection to " + PortLabel(*dest) + " lost");
      }
      break;
    }
    case SND_SEQ_EVENT_PORT_START:
    case SND_SEQ_EVENT_PORT_CHANGE: {
      PortInfo p;
      // The lookup supplies the names to compare, as the event's address alone cannot identify the
      // port: a program that restarts may get another client number, say 129 after 128.
      if (!*lost || !PortNow(watch, ev.data.addr.client, ev.data.addr.port, &p)) break;
      if (p.client_name != dest->client_name || p.port_name != dest->port_name) break;
      snd_seq_port_subscribe_t* sub;
      snd_seq_port_subscribe_alloca(&sub);
      snd_seq_addr_t from{static_cast<unsigned char>(client_), static_cast<unsigned char>(port_)};
      snd_seq_addr_t to{static_cast<unsigned char>(p.client), static_cast<unsigned char>(p.port)};
      snd_seq_port_subscribe_set_sender(sub, &from);
      snd_seq_port_subscribe_set_dest(sub, &to);
      // A refused subscription leaves `*lost` set, so a later start or change of the port tries
      // again.
      if (snd_seq_subscribe_port(watch, sub) >= 0) {
        *lost = false;
        *dest = p;
        Line("connected again to " + PortLabel(p));
      }
      break;
    }
    default:
      break;
  }
}

void Watcher::Run(snd_seq_t* watch) {
  bool lost = false;
  int count = snd_seq_poll_descriptors_count(watch, POLLIN);
  std::vector<pollfd> fds(static_cast<size_t>(count) + 1);
  fds[0] = {stop_fd_, POLLIN, 0};
  snd_seq_poll_descriptors(watch, fds.data() + 1, static_cast<unsigned>(count), POLLIN);
  for (;;) {
    // An interrupted poll goes on; slot 0 still reads zero then, since a nonzero value would have
    // ended the loop earlier.
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
    if (fds[0].revents) break;
    snd_seq_event_t* ev = nullptr;
    while (snd_seq_event_input(watch, &ev) >= 0 && ev) Take(watch, *ev, &lost);
  }
  snd_seq_close(watch);
}

void Watcher::Start(int client, int port, PortInfo* destination) {
  snd_seq_t* watch = nullptr;
  if (OpenSequencer(&watch, SND_SEQ_OPEN_DUPLEX) < 0) return;
  snd_seq_set_client_name(watch, kAlsaName);
  int own = snd_seq_create_simple_port(watch, kAlsaName, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                       SND_SEQ_PORT_TYPE_APPLICATION);
  if (own < 0 || snd_seq_connect_from(watch, own, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0) {
    snd_seq_close(watch);
    return;
  }
  // These fields and the eventfd must be set before the thread starts, because it reads them
  // without a lock.
  client_ = client;
  port_ = port;
  destination_ = destination;
  stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  lines_.clear();
  thread_ = new std::thread(&Watcher::Run, this, watch);
}

void Watcher::Stop() {
  // Null when Start gave up or Stop already ran, so the destructor may call this again.
  if (!thread_) return;
  uint64_t one = 1;
  (void)!write(stop_fd_, &one, sizeof one);
  thread_->join();
  delete thread_;
  thread_ = nullptr;
  // Closed only after the join, since the thread polls this descriptor until it ends.
  close(stop_fd_);
  stop_fd_ = -1;
  for (const std::string& line : lines_) Tell(line, When::kEnd);
  lines_.clear();
}

}  // namespace machine::midi
