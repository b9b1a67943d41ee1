// The ALSA output's client of the sequencer (midi_alsa_client.h).
#include "platform/midi/midi_alsa_client.h"

#include <poll.h>

#include <cerrno>
#include <string>
#include <vector>

namespace machine::midi {
namespace {

// Replaces alsa-lib's default error handler, which prints to standard error; every message is
// dropped, and callers learn of failures from return codes alone.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

// The names are copied into std::string members, so the result outlives the two info structures,
// which the callers here allocate on their own stack.
PortInfo Describe(snd_seq_client_info_t* cinfo, snd_seq_port_info_t* pinfo) {
  PortInfo p;
  p.client = snd_seq_port_info_get_client(pinfo);
  p.port = snd_seq_port_info_get_port(pinfo);
  p.client_name = snd_seq_client_info_get_name(cinfo);
  p.port_name = snd_seq_port_info_get_name(pinfo);
  p.capability = snd_seq_port_info_get_capability(pinfo);
  p.type = snd_seq_port_info_get_type(pinfo);
  return p;
}

}  // namespace

int OpenSequencer(snd_seq_t** handle, int mode) {
  // Must come before snd_seq_open, or a failed open would already have printed its message.
  snd_lib_error_set_handler(Quiet);
  int err = snd_seq_open(handle, "default", mode, SND_SEQ_NONBLOCK);
  // SeqClient::Close and open() test the handle against null, so a failed open must leave null
  // there.
  if (err < 0) *handle = nullptr;
  return err;
}

std::string OpenErrorText(int err) {
  // These three codes mean there is no sequencer to open; any other, such as -EACCES, is shown
  // with the library's reason.
  if (err == -ENOENT || err == -ENODEV || err == -ENXIO) return "no ALSA sequencer";
  return std::string("cannot open the ALSA sequencer: ") + snd_strerror(err);
}

// Asks the sequencer afresh instead of searching an earlier list; `*out` is written only when both
// the client and the port answer.
bool PortNow(snd_seq_t* handle, int client, int port, PortInfo* out) {
  snd_seq_client_info_t* cinfo;
  snd_seq_port_info_t* pinfo;
  snd_seq_client_info_alloca(&cinfo);
  snd_seq_port_info_alloca(&pinfo);
  if (snd_seq_get_any_client_info(handle, client, cinfo) < 0) return false;
  if (snd_seq_get_any_port_info(handle, client, port, pinfo) < 0) return false;
  *out = Describe(cinfo, pinfo);
  return true;
}

bool SeqClient::Open() {
  // Lets an open client be opened again without leaking the earlier handle.
  Close();
  error_ = OpenSequencer(&seq_, SND_SEQ_OPEN_OUTPUT);
  if (error_ < 0) return false;
  snd_seq_set_client_name(seq_, kAlsaName);
  self_ = snd_seq_client_id(seq_);
  // READ with SUBS_READ lets other clients subscribe to this port and receive what it sends.
  port_ = snd_seq_create_simple_port(seq_, kAlsaName, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                     SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  if (port_ < 0) {
    // Close() leaves error_ alone, so the port's error is still there for error() afterwards.
    error_ = port_;
    Close();
    return false;
  }
  struct pollfd pfd;
  // Stored last, once the port exists. If the library does not give exactly one descriptor, fd()
  // stays -1 and the open still succeeds.
  if (snd_seq_poll_descriptors(seq_, &pfd, 1, POLLOUT) == 1) fd_.store(pfd.fd);
  return true;
}

void SeqClient::Close() {
  // Withdrawn before the handle is closed, so that the signal-safe path does not pick up a
  // descriptor already closed.
  fd_.store(-1);
  if (seq_) snd_seq_close(seq_);
  seq_ = nullptr;
  port_ = -1;
  self_ = -1;
}

std::vector<PortInfo> SeqClient::Ports() const {
  std::vector<PortInfo> ports;
  snd_seq_client_info_t* cinfo;
  snd_seq_port_info_t* pinfo;
  snd_seq_client_info_alloca(&cinfo);
  snd_seq_port_info_alloca(&pinfo);
  // The query returns the next client above the number set here, so -1 starts before client 0.
  snd_seq_client_info_set_client(cinfo, -1);
  while (snd_seq_query_next_client(seq_, cinfo) >= 0) {
    snd_seq_port_info_set_client(pinfo, snd_seq_client_info_get_client(cinfo));
    // The port search starts over for each client; without the reset it would go on from the
    // previous client's last port.
    snd_seq_port_info_set_port(pinfo, -1);
    while (snd_seq_query_next_port(seq_, pinfo) >= 0) ports.push_back(Describe(cinfo, pinfo));
  }
  return ports;
}

bool SeqClient::Connect(const PortInfo& p, std::string* why) {
  int err = snd_seq_connect_to(seq_, port_, p.client, p.port);
  if (err < 0) *why = "cannot connect to " + PortLabel(p) + ": " + snd_strerror(err);
  return err >= 0;
}

// Returns a pointer into `candidates`, valid only as long as that vector, or null when it is empty
// or all refuse. The connection made stays in place.
const PortInfo* SeqClient::ConnectFirst(const std::vector<PortInfo>& candidates, When refusals) {
  for (const PortInfo& c : candidates) {
    std::string why;
    if (Connect(c, &why)) return &c;
    Tell(why, refusals);
  }
  return nullptr;
}

std::string SeqClient::OurPort() const {
  return std::string("the ALSA port \"") + kAlsaName + "\" (" + std::to_string(self_) + ":" + std::to_string(port_) +
         ")";
}

std::vector<std::string> SeqClient::Readers() const {
  std::vector<std::string> names;
  snd_seq_query_subscribe_t* q;
  snd_seq_query_subscribe_alloca(&q);
  // The query's root is our own port, and type READ lists the subscribers that receive from it.
  snd_seq_addr_t root{static_cast<unsigned char>(self_), static_cast<unsigned char>(port_)};
  snd_seq_query_subscribe_set_root(q, &root);
  snd_seq_query_subscribe_set_type(q, SND_SEQ_QUERY_SUBS_READ);
  snd_seq_query_subscribe_set_index(q, 0);
  while (snd_seq_query_port_subscribers(seq_, q) >= 0) {
    const snd_seq_addr_t* a = snd_seq_query_subscribe_get_addr(q);
    PortInfo p;
    // A reader that has gone since the query is named by its bare address, such as "129:0".
    names.push_back(PortNow(seq_, a->client, a->port, &p) ? PortLabel(p)
                                                          : std::to_string(a->client) + ":" + std::to_string(a->port));
    // The index picks the subscriber; the query fails once it passes the last one, which ends the
    // loop.
    snd_seq_query_subscribe_set_index(q, snd_seq_query_subscribe_get_index(q) + 1);
  }
  return names;
}

}  // namespace machine::midi
