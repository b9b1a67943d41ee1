// A small ALSA sequencer client and raw MIDI reader for the tests of the
// sequencer output on a real kernel.
//
//   seq_peer ports [OPTION...]  a client "QVX Peer" with the ports the options
//                               name; prints "ready CLIENT" once they exist,
//                               then one line per event received, until
//                               SIGTERM: it then reads what is still queued
//                               and ends.
//     --hardware=NAME           a port of type MIDI_GENERIC|HARDWARE
//     --synth=NAME              a port of type MIDI_GENERIC|SYNTHESIZER
//     --plain=NAME              a port of type MIDI_GENERIC|APPLICATION
//     --hold=ADDR               an exclusive subscription from a port of
//                               its own to ADDR (a client:port, or a name for
//                               snd_seq_parse_address): nobody else can
//                               connect to ADDR while it runs
//     --stall=N                 reads nothing until SIGTERM, with room for N
//                               events in its input: a destination whose
//                               FIFO fills up (the kernel then empties it
//                               and reports the overrun: "input overrun")
//     --follow=NAME             subscribes its first port to every port
//                               whose client or port name contains NAME, as
//                               it appears (a patchbay that connects a
//                               program's port whenever it comes)
//     --drop=NAME:N:MS          after N events reached the port NAME, deletes
//                               it; MS milliseconds later (MS > 0) creates a
//                               port of the same name and type again
//   Lines: "NAME: 90 3C 64" (an event on port NAME as MIDI bytes),
//   "NAME: deleted", "NAME: created", "following C:P", and the system's
//   announcements:
//   "announce subscribed C:P > C:P", "announce unsubscribed C:P > C:P",
//   "announce client-exit C", "announce port-exit C:P".
//
//   seq_peer wait NAME          waits until a port whose client or port name
//                               contains NAME exists (at most 60 s: status
//                               1), and prints its address.
//
//   seq_peer rawread DEVICE OUT  copies every byte read from the raw MIDI
//                               DEVICE into the file OUT; prints "ready"
//                               once the device is open; at SIGTERM reads
//                               what is still buffered and ends.
//
//   seq_peer messages FILE      prints the MIDI messages of the byte stream
//                               in FILE one per line in hex, with running
//                               status written out, so that two streams can
//                               be compared as messages.
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int stop_pipe[2] = {-1, -1};

void OnTerm(int) {
  char c = 0;
  ssize_t n = write(stop_pipe[1], &c, 1);
  (void)n;
}

void CatchTerm() {
  if (pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) std::exit(2);
  struct sigaction sa = {};
  sa.sa_handler = OnTerm;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

[[noreturn]] void Die(const std::string& what, int err) {
  std::fprintf(stderr, "seq_peer: %s: %s\n", what.c_str(), snd_strerror(err));
  std::exit(2);
}

bool Starts(const char* s, const char* prefix, const char** rest) {
  size_t n = std::strlen(prefix);
  if (std::strncmp(s, prefix, n) != 0) return false;
  *rest = s + n;
  return true;
}

long NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// ---- ports -----------------------------------------------------------------

snd_seq_t* seq = nullptr;

// The address of a port (of another client) whose client or port name holds
// `name`, or false.
bool FindPort(const char* name, snd_seq_addr_t* found) {
  snd_seq_client_info_t* cinfo;
  snd_seq_port_info_t* pinfo;
  snd_seq_client_info_alloca(&cinfo);
  snd_seq_port_info_alloca(&pinfo);
  snd_seq_client_info_set_client(cinfo, -1);
  while (snd_seq_query_next_client(seq, cinfo) >= 0) {
    int client = snd_seq_client_info_get_client(cinfo);
    if (client == snd_seq_client_id(seq)) continue;
    snd_seq_port_info_set_client(pinfo, client);
    snd_seq_port_info_set_port(pinfo, -1);
    while (snd_seq_query_next_port(seq, pinfo) >= 0) {
      if (std::strstr(snd_seq_client_info_get_name(cinfo), name) != nullptr ||
          std::strstr(snd_seq_port_info_get_name(pinfo), name) != nullptr) {
        *found = *snd_seq_port_info_get_addr(pinfo);
        return true;
      }
    }
  }
  return false;
}


struct Port {
  std::string name;
  unsigned type;
  int id = -1;
  long events = 0;
  long drop_after = -1;    // events before the port is deleted; -1: never
  long recreate_ms = 0;    // delay before it comes back; 0: never
  long recreate_at = -1;   // monotonic ms when it comes back
};

std::vector<Port> ports;
snd_midi_event_t* decoder = nullptr;
const char* follow = nullptr;  // the name of the ports to read

bool Matches(int client, int port, const char* name) {
  snd_seq_client_info_t* cinfo;
  snd_seq_port_info_t* pinfo;
  snd_seq_client_info_alloca(&cinfo);
  snd_seq_port_info_alloca(&pinfo);
  if (snd_seq_get_any_client_info(seq, client, cinfo) < 0 || snd_seq_get_any_port_info(seq, client, port, pinfo) < 0)
    return false;
  return std::strstr(snd_seq_client_info_get_name(cinfo), name) != nullptr ||
         std::strstr(snd_seq_port_info_get_name(pinfo), name) != nullptr;
}

// Subscribes the first port to the port at `from`.
void Read(snd_seq_addr_t from) {
  int err = snd_seq_connect_from(seq, ports[0].id, from.client, from.port);
  if (err < 0) Die(std::string("cannot read ") + follow, err);
  std::printf("following %d:%d\n", from.client, from.port);
}

void Create(Port& p) {
  p.id = snd_seq_create_simple_port(seq, p.name.c_str(), SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                    SND_SEQ_PORT_TYPE_MIDI_GENERIC | p.type);
  if (p.id < 0) Die("cannot create port " + p.name, p.id);
}

// A port of its own that no one else can connect to receives the system's
// announcements.
void FollowAnnouncements() {
  int port = snd_seq_create_simple_port(seq, "announce", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                        SND_SEQ_PORT_TYPE_APPLICATION);
  if (port < 0) Die("cannot create a port", port);
  int err = snd_seq_connect_from(seq, port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
  if (err < 0) Die("cannot follow the announcements", err);
}

Port* PortById(int id) {
  for (Port& p : ports)
    if (p.id == id) return &p;
  return nullptr;
}

void Show(const snd_seq_event_t* ev) {
  const snd_seq_addr_t& a = ev->data.addr;
  switch (ev->type) {
    case SND_SEQ_EVENT_PORT_SUBSCRIBED:
    case SND_SEQ_EVENT_PORT_UNSUBSCRIBED:
      std::printf("announce %s %d:%d > %d:%d\n",
                  ev->type == SND_SEQ_EVENT_PORT_SUBSCRIBED ? "subscribed" : "unsubscribed",
                  ev->data.connect.sender.client, ev->data.connect.sender.port, ev->data.connect.dest.client,
                  ev->data.connect.dest.port);
      return;
    case SND_SEQ_EVENT_CLIENT_EXIT:
      std::printf("announce client-exit %d\n", a.client);
      return;
    case SND_SEQ_EVENT_PORT_EXIT:
      std::printf("announce port-exit %d:%d\n", a.client, a.port);
      return;
    case SND_SEQ_EVENT_PORT_START:
      if (follow != nullptr && a.client != snd_seq_client_id(seq) && Matches(a.client, a.port, follow)) Read(a);
      return;
    case SND_SEQ_EVENT_CLIENT_START:
    case SND_SEQ_EVENT_CLIENT_CHANGE:
    case SND_SEQ_EVENT_PORT_CHANGE:
      return;
    default:
      break;
  }
  Port* p = PortById(ev->dest.port);
  if (p == nullptr) return;
  unsigned char buf[256];
  snd_midi_event_reset_decode(decoder);
  long n = snd_midi_event_decode(decoder, buf, sizeof buf, ev);
  std::printf("%s:", p->name.c_str());
  if (n < 0) {
    std::printf(" event type %d\n", ev->type);
  } else {
    for (long i = 0; i < n; ++i) std::printf(" %02X", buf[i]);
    std::printf("\n");
  }
  ++p->events;
  if (p->drop_after >= 0 && p->events == p->drop_after) {
    snd_seq_delete_simple_port(seq, p->id);
    p->id = -1;
    std::printf("%s: deleted\n", p->name.c_str());
    if (p->recreate_ms > 0) p->recreate_at = NowMs() + p->recreate_ms;
  }
}

// Reads every event queued; false when the client's input failed for good.
void ReadEvents() {
  for (;;) {
    snd_seq_event_t* ev = nullptr;
    int err = snd_seq_event_input(seq, &ev);
    if (err == -EAGAIN) return;
    if (err == -ENOSPC) {
      std::printf("input overrun\n");
      continue;
    }
    if (err < 0) Die("event input", err);
    Show(ev);
  }
}

int RunPorts(int argc, char** argv) {
  std::vector<std::string> holds;
  int stall = 0;
  for (int i = 0; i < argc; ++i) {
    const char* v;
    if (Starts(argv[i], "--hardware=", &v)) {
      ports.push_back({v, SND_SEQ_PORT_TYPE_HARDWARE});
    } else if (Starts(argv[i], "--synth=", &v)) {
      ports.push_back({v, SND_SEQ_PORT_TYPE_SYNTHESIZER});
    } else if (Starts(argv[i], "--plain=", &v)) {
      ports.push_back({v, SND_SEQ_PORT_TYPE_APPLICATION});
    } else if (Starts(argv[i], "--stall=", &v)) {
      stall = std::atoi(v);
    } else if (Starts(argv[i], "--follow=", &v)) {
      follow = v;
    } else if (Starts(argv[i], "--hold=", &v)) {
      holds.push_back(v);
    } else if (Starts(argv[i], "--drop=", &v)) {
      std::string s = v;
      size_t a = s.find(':'), b = s.rfind(':');
      if (a == std::string::npos || a == b) Die("bad --drop (NAME:N:MS)", -EINVAL);
      bool found = false;
      for (Port& p : ports) {
        if (p.name != s.substr(0, a)) continue;
        p.drop_after = std::atol(s.c_str() + a + 1);
        p.recreate_ms = std::atol(s.c_str() + b + 1);
        found = true;
      }
      if (!found) Die("--drop names no port given before it", -EINVAL);
    } else {
      Die(std::string("unknown option ") + argv[i], -EINVAL);
    }
  }
  CatchTerm();
  int err = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
  if (err < 0) Die("cannot open the sequencer", err);
  snd_seq_set_client_name(seq, "QVX Peer");
  err = snd_seq_set_client_pool_input(seq, stall > 0 ? static_cast<size_t>(stall) : 2000);
  if (err < 0) Die("cannot size the input pool", err);
  if (snd_midi_event_new(256, &decoder) < 0) Die("decoder", -ENOMEM);
  snd_midi_event_no_status(decoder, 1);
  for (Port& p : ports) Create(p);
  FollowAnnouncements();
  for (const std::string& h : holds) {
    snd_seq_addr_t to;
    err = snd_seq_parse_address(seq, &to, h.c_str());
    if (err < 0) Die("no port " + h, err);
    int from = snd_seq_create_simple_port(seq, "hold", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                          SND_SEQ_PORT_TYPE_APPLICATION);
    if (from < 0) Die("cannot create a port", from);
    snd_seq_port_subscribe_t* sub;
    snd_seq_port_subscribe_alloca(&sub);
    snd_seq_addr_t self = {static_cast<unsigned char>(snd_seq_client_id(seq)), static_cast<unsigned char>(from)};
    snd_seq_port_subscribe_set_sender(sub, &self);
    snd_seq_port_subscribe_set_dest(sub, &to);
    snd_seq_port_subscribe_set_exclusive(sub, 1);
    err = snd_seq_subscribe_port(seq, sub);
    if (err < 0) Die("cannot hold " + h, err);
  }
  snd_seq_addr_t existing;
  if (follow != nullptr && FindPort(follow, &existing)) Read(existing);
  std::printf("ready %d\n", snd_seq_client_id(seq));
  std::fflush(stdout);

  // Stalled, it waits for SIGTERM alone.
  int n = stall > 0 ? 0 : snd_seq_poll_descriptors_count(seq, POLLIN);
  std::vector<pollfd> fds(static_cast<size_t>(n) + 1);
  if (n > 0) snd_seq_poll_descriptors(seq, fds.data(), static_cast<unsigned>(n), POLLIN);
  fds[static_cast<size_t>(n)] = {stop_pipe[0], POLLIN, 0};
  for (;;) {
    int timeout = -1;
    for (Port& p : ports)
      if (p.recreate_at >= 0) timeout = static_cast<int>(std::max(0L, p.recreate_at - NowMs()));
    int r = poll(fds.data(), fds.size(), timeout);
    if (r < 0 && errno != EINTR) Die("poll", -errno);
    if (stall == 0) ReadEvents();
    for (Port& p : ports) {
      if (p.recreate_at >= 0 && NowMs() >= p.recreate_at) {
        p.recreate_at = -1;
        p.drop_after = -1;
        Create(p);
        std::printf("%s: created\n", p.name.c_str());
      }
    }
    std::fflush(stdout);
    if (fds[static_cast<size_t>(n)].revents != 0) break;
  }
  ReadEvents();
  std::fflush(stdout);
  snd_seq_close(seq);
  return 0;
}

// ---- wait ------------------------------------------------------------------

int RunWait(const char* name) {
  int err = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
  if (err < 0) Die("cannot open the sequencer", err);
  snd_seq_set_client_name(seq, "QVX Peer wait");
  FollowAnnouncements();
  long end = NowMs() + 60000;
  snd_seq_addr_t found;
  // Announcements are followed before the first look, so a port that comes
  // in between is seen either way.
  while (!FindPort(name, &found)) {
    int n = snd_seq_poll_descriptors_count(seq, POLLIN);
    std::vector<pollfd> fds(static_cast<size_t>(n));
    snd_seq_poll_descriptors(seq, fds.data(), static_cast<unsigned>(n), POLLIN);
    long left = end - NowMs();
    if (left <= 0 || poll(fds.data(), fds.size(), static_cast<int>(left)) == 0) {
      std::fprintf(stderr, "seq_peer: no port \"%s\" within 60 s\n", name);
      return 1;
    }
    snd_seq_event_t* ev;
    while (snd_seq_event_input(seq, &ev) >= 0) {
    }
  }
  std::printf("%d:%d\n", found.client, found.port);
  snd_seq_close(seq);
  return 0;
}

// ---- rawread ---------------------------------------------------------------

int RunRawRead(const char* device, const char* out_path) {
  CatchTerm();
  int fd = open(device, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) Die(std::string("cannot open ") + device, -errno);
  std::FILE* out = std::fopen(out_path, "wb");
  if (out == nullptr) Die(std::string("cannot create ") + out_path, -errno);
  std::printf("ready\n");
  std::fflush(stdout);
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
  bool stopping = false;
  for (;;) {
    if (!stopping && poll(fds, 2, -1) < 0 && errno != EINTR) Die("poll", -errno);
    unsigned char buf[4096];
    ssize_t got = read(fd, buf, sizeof buf);
    if (got > 0) {
      std::fwrite(buf, 1, static_cast<size_t>(got), out);
      continue;
    }
    if (got < 0 && errno != EAGAIN && errno != EINTR) Die("read", -errno);
    if (stopping) break;
    if (fds[1].revents != 0) stopping = true;  // read what is left, then end
  }
  std::fclose(out);
  close(fd);
  return 0;
}

// ---- messages --------------------------------------------------------------

int DataCount(unsigned char status) {
  if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 1 : 2;
  if (status == 0xF1 || status == 0xF3) return 1;
  if (status == 0xF2) return 2;
  return 0;
}

int RunMessages(const char* path) {
  std::FILE* in = std::fopen(path, "rb");
  if (in == nullptr) Die(std::string("cannot open ") + path, -errno);
  std::vector<unsigned char> msg;
  unsigned char running = 0;
  bool sysex = false;
  auto print = [&] {
    for (size_t i = 0; i < msg.size(); ++i) std::printf(i ? " %02X" : "%02X", msg[i]);
    if (!msg.empty()) std::printf("\n");
    msg.clear();
  };
  for (int c; (c = std::fgetc(in)) != EOF;) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 0xF8) {  // real time: a message of its own, even inside another
      std::printf("%02X\n", b);
      continue;
    }
    if (b & 0x80) {
      if (sysex) {
        if (b == 0xF7) msg.push_back(b);
        print();
        sysex = false;
        if (b == 0xF7) continue;
      }
      print();
      msg.push_back(b);
      if (b == 0xF0) {
        sysex = true;
      } else {
        running = b < 0xF0 ? b : 0;
        if (DataCount(b) == 0) print();
      }
      continue;
    }
    if (sysex) {
      msg.push_back(b);
      continue;
    }
    if (msg.empty()) {
      if (running == 0) {
        std::printf("stray %02X\n", b);
        continue;
      }
      msg.push_back(running);
    }
    msg.push_back(b);
    if (static_cast<int>(msg.size()) == 1 + DataCount(msg[0])) print();
  }
  if (!msg.empty()) std::printf("unfinished ");
  print();
  std::fclose(in);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "ports") == 0) return RunPorts(argc - 2, argv + 2);
  if (argc == 3 && std::strcmp(argv[1], "wait") == 0) return RunWait(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "rawread") == 0) return RunRawRead(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "messages") == 0) return RunMessages(argv[2]);
  std::fprintf(stderr,
               "usage: seq_peer ports [--hardware=NAME] [--synth=NAME] [--plain=NAME] [--hold=ADDR]\n"
               "                      [--stall=N] [--follow=NAME] [--drop=NAME:N:MS]...\n"
               "       seq_peer wait NAME\n"
               "       seq_peer rawread DEVICE OUT\n"
               "       seq_peer messages FILE\n");
  return 2;
}
