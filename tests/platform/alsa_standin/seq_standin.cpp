// A stand-in for the kernel's ALSA sequencer device, loaded with LD_PRELOAD
// below the real libasound: opening /dev/snd/seq gives an eventfd that this
// library answers for, with the sequencer's ioctls and event writes as the
// kernel's <sound/asequencer.h> defines them. It lets the tests stage what a
// real kernel cannot easily do on demand: a full event FIFO and failing
// writes.
//
// The sequencer it shows: client 0 "System" (ports 0 "Timer", 1 "Announce"),
// client 14 "Midi Through" (port 0), client 20 "Stand-in Synth" with one
// writable synthesizer port 0 "Synth Port", and one client (128, 129, ...)
// per open of the device. Events are delivered at once to the subscribers
// of their source port; nothing is ever queued for reading.
//
// Environment:
//   QVX_SEQ_STANDIN_LOG=PATH   every event that reaches "Synth Port" is
//                              appended to PATH as one line of MIDI bytes in
//                              hex ("90 3C 64"; other events "event TYPE")
//   QVX_SEQ_STANDIN_FAIL=ERR:N:M
//                              after N events were written, the next M
//                              writes of an event fail with errno ERR
//                              (EAGAIN: the destination's FIFO is full; EIO,
//                              ENOMEM, ENOSPC); M 0: every one after N
// Only the non-blocking use is modelled: a write never waits.
#include <dlfcn.h>
#include <fcntl.h>
#include <sound/asequencer.h>
#include <stdarg.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// Takes over open, close, write and ioctl for the process and answers those on the sequencer
// device from tables in memory. OpenSeq hands out an eventfd and records a client for it; write
// and ioctl look the descriptor up and go to WriteEvents or Ioctl when it belongs to a client,
// otherwise to the next definition found by Real. Subscriptions made through Ioctl decide where
// Deliver sends events addressed to subscribers, so a client must subscribe before those reach the
// log. Closing the descriptor removes the client with its ports and subscriptions.
extern "C" int __open_2(const char* path, int flags);
extern "C" int __open64_2(const char* path, int flags);

namespace {

struct Port {
  int client;
  int port;
  std::string name;
  unsigned caps;
  unsigned type;
};

struct Client {
  int id;
  std::string name;
  int type;  // USER_CLIENT or KERNEL_CLIENT
  int fd;    // the eventfd standing for the device, -1 for kernel clients
};

// One connection between two ports. The SUBSCRIBE_PORT case refuses a second entry with the same
// sender and destination, so an event is not delivered twice along one connection.
struct Sub {
  snd_seq_addr sender;
  snd_seq_addr dest;
  unsigned flags;
};

constexpr int kSynth = 20;

// Recursive, so a hook entered again on a thread that already holds the lock does not block on
// itself.
std::recursive_mutex mu;
std::vector<Client> clients;
std::vector<Port> ports;
std::vector<Sub> subs;
// Numbers are not reused: after client 128 is closed, the next open still gets 129.
int next_user = 128;
// Failed attempts count too, which is what carries the counter through the failing range and out
// of it.
long written = 0;  // events written so far
int fail_errno = 0;
long fail_after = 0, fail_count = 0;
FILE* log_file = nullptr;

// Fills the tables and reads the failure setting at the first open of the device. Later calls
// return at once, so changing QVX_SEQ_STANDIN_FAIL after that has no effect.
void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  clients = {{0, "System", KERNEL_CLIENT, -1}, {14, "Midi Through", KERNEL_CLIENT, -1},
             {kSynth, "Stand-in Synth", KERNEL_CLIENT, -1}};
  ports = {{0, 0, "Timer", SNDRV_SEQ_PORT_CAP_READ | SNDRV_SEQ_PORT_CAP_WRITE | SNDRV_SEQ_PORT_CAP_SUBS_READ, 0},
           {0, 1, "Announce", SNDRV_SEQ_PORT_CAP_READ | SNDRV_SEQ_PORT_CAP_SUBS_READ, 0},
           {14, 0, "Midi Through Port-0",
            SNDRV_SEQ_PORT_CAP_READ | SNDRV_SEQ_PORT_CAP_WRITE | SNDRV_SEQ_PORT_CAP_SUBS_READ |
                SNDRV_SEQ_PORT_CAP_SUBS_WRITE,
            SNDRV_SEQ_PORT_TYPE_MIDI_GENERIC | SNDRV_SEQ_PORT_TYPE_SOFTWARE | SNDRV_SEQ_PORT_TYPE_PORT},
           {kSynth, 0, "Synth Port", SNDRV_SEQ_PORT_CAP_WRITE | SNDRV_SEQ_PORT_CAP_SUBS_WRITE,
            SNDRV_SEQ_PORT_TYPE_MIDI_GENERIC | SNDRV_SEQ_PORT_TYPE_SYNTHESIZER}};
  if (const char* f = std::getenv("QVX_SEQ_STANDIN_FAIL")) {
    char name[16] = {};
    // The width 15 leaves room for the terminator in name. A malformed value or an unlisted error
    // name leaves fail_errno at 0, so the message below is printed and no write is made to fail.
    if (std::sscanf(f, "%15[A-Z]:%ld:%ld", name, &fail_after, &fail_count) == 3) {
      static const struct {
        const char* name;
        int value;
      } kErrors[] = {{"EAGAIN", EAGAIN}, {"EIO", EIO}, {"ENOMEM", ENOMEM}, {"ENOSPC", ENOSPC}};
      for (const auto& e : kErrors)
        if (std::strcmp(e.name, name) == 0) fail_errno = e.value;
    }
    if (fail_errno == 0) std::fprintf(stderr, "seq_standin: QVX_SEQ_STANDIN_FAIL=%s is not ERR:N:M\n", f);
  }
}

// Kernel clients carry fd -1, so the fd >= 0 test keeps a call on descriptor -1 from matching one
// of them. The pointer returned leads into the vector and is good only until clients grows or
// shrinks.
Client* ClientByFd(int fd) {
  for (Client& c : clients)
    if (c.fd == fd && fd >= 0) return &c;
  return nullptr;
}
Client* ClientById(int id) {
  for (Client& c : clients)
    if (c.id == id) return &c;
  return nullptr;
}
// Returns a pointer into ports, which an added or erased port can invalidate; null means that the
// client has no such port.
Port* FindPort(int client, int port) {
  for (Port& p : ports)
    if (p.client == client && p.port == port) return &p;
  return nullptr;
}
int CountPorts(int client) {
  int n = 0;
  for (const Port& p : ports) n += p.client == client;
  return n;
}
bool Same(const snd_seq_addr& a, const snd_seq_addr& b) { return a.client == b.client && a.port == b.port; }

// The first argument serves only to deduce the function type. RTLD_NEXT starts the search after
// this library, so a hook that calls the result reaches the next definition and not itself.
template <class F>
F* Real(F*, const char* name) {
  return reinterpret_cast<F*>(dlsym(RTLD_NEXT, name));
}

bool IsSeqDevice(const char* path) { return path != nullptr && std::strcmp(path, "/dev/snd/seq") == 0; }

int OpenSeq(int flags) {
  std::lock_guard<std::recursive_mutex> lock(mu);
  Setup();
  // An eventfd is a real descriptor, so poll and close work on it. Its counter stays at 0, which
  // makes it poll as writable but not readable, in keeping with a device that has no events to
  // read. If it cannot be made, its errno is passed on and no client is added.
  int fd = eventfd(0, EFD_CLOEXEC | ((flags & O_NONBLOCK) ? EFD_NONBLOCK : 0));
  if (fd < 0) return -1;
  clients.push_back({next_user, "Client-" + std::to_string(next_user), USER_CLIENT, fd});
  ++next_user;
  return fd;
}

// Clears the whole structure first, so a caller must take the client number it needs out of info
// before calling.
void FillClient(const Client& c, snd_seq_client_info* info) {
  std::memset(info, 0, sizeof *info);
  info->client = c.id;
  info->type = c.type;
  std::snprintf(info->name, sizeof info->name, "%s", c.name.c_str());
  info->num_ports = CountPorts(c.id);
  info->card = c.type == KERNEL_CLIENT ? 0 : -1;
  info->pid = c.type == USER_CLIENT ? getpid() : -1;
}

// Also wipes info, including the address used for the lookup. The use counts are worked out from
// subs at each call, so no counters have to be kept in step when subscriptions come and go.
void FillPort(const Port& p, snd_seq_port_info* info) {
  std::memset(info, 0, sizeof *info);
  info->addr.client = static_cast<unsigned char>(p.client);
  info->addr.port = static_cast<unsigned char>(p.port);
  std::snprintf(info->name, sizeof info->name, "%s", p.name.c_str());
  info->capability = p.caps;
  info->type = p.type;
  info->midi_channels = 16;
  for (const Sub& s : subs) {
    info->read_use += s.sender.client == p.client && s.sender.port == p.port;
    info->write_use += s.dest.client == p.client && s.dest.port == p.port;
  }
}

// The MIDI bytes of an event, as a line of hex.
std::string Describe(const snd_seq_event* ev, const unsigned char* ext, size_t ext_len) {
  char buf[64];
  const snd_seq_ev_note& n = ev->data.note;
  const snd_seq_ev_ctrl& c = ev->data.control;
  switch (ev->type) {
    case SNDRV_SEQ_EVENT_NOTEON:
    case SNDRV_SEQ_EVENT_NOTEOFF:
    case SNDRV_SEQ_EVENT_KEYPRESS: {
      int status = ev->type == SNDRV_SEQ_EVENT_NOTEON ? 0x90 : ev->type == SNDRV_SEQ_EVENT_NOTEOFF ? 0x80 : 0xA0;
      std::snprintf(buf, sizeof buf, "%02X %02X %02X", status | (n.channel & 15), n.note, n.velocity);
      return buf;
    }
    case SNDRV_SEQ_EVENT_CONTROLLER:
      std::snprintf(buf, sizeof buf, "%02X %02X %02X", 0xB0 | (c.channel & 15), c.param & 0x7F, c.value & 0x7F);
      return buf;
    case SNDRV_SEQ_EVENT_PGMCHANGE:
    case SNDRV_SEQ_EVENT_CHANPRESS:
      std::snprintf(buf, sizeof buf, "%02X %02X", (ev->type == SNDRV_SEQ_EVENT_PGMCHANGE ? 0xC0 : 0xD0) | (c.channel & 15),
                    c.value & 0x7F);
      return buf;
    case SNDRV_SEQ_EVENT_PITCHBEND:
      // The event's value is signed and centred on 0, while MIDI sends 14 bits centred on 8192,
      // low 7 bits first. On channel 0, value 0 becomes 8192 and gives "E0 00 40"; -8192 gives "E0
      // 00 00" and 8191 gives "E0 7F 7F".
      std::snprintf(buf, sizeof buf, "%02X %02X %02X", 0xE0 | (c.channel & 15), (c.value + 8192) & 0x7F,
                    ((c.value + 8192) >> 7) & 0x7F);
      return buf;
    case SNDRV_SEQ_EVENT_SYSEX: {
      std::string s;
      // The bytes come from the data behind the event, not from the event itself. Only the first
      // is printed without a leading space, and an event with no data gives an empty line.
      for (size_t i = 0; i < ext_len; ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", ext[i]);
        s += buf;
      }
      return s;
    }
    default:
      std::snprintf(buf, sizeof buf, "event %d", ev->type);
      return buf;
  }
}

// Finds the destinations, either those subscribed to the source port or the one address in the
// event, and logs the event once for each that is the synth port. Events for other ports are
// dropped silently. The sending client is taken from the descriptor written to, not from the
// event's source field.
void Deliver(const Client& from, const snd_seq_event* ev, const unsigned char* ext, size_t ext_len) {
  std::vector<snd_seq_addr> to;
  if (ev->dest.client == SNDRV_SEQ_ADDRESS_SUBSCRIBERS) {
    for (const Sub& s : subs)
      if (s.sender.client == from.id && s.sender.port == ev->source.port) to.push_back(s.dest);
  } else {
    to.push_back(ev->dest);
  }
  for (const snd_seq_addr& d : to) {
    if (d.client != kSynth || d.port != 0) continue;
    // The log is opened at the first event that reaches the synth and then stays open. If the
    // variable is unset or the file cannot be opened, the event is lost without an error to the
    // writer, and the next one tries again.
    if (log_file == nullptr) {
      const char* path = std::getenv("QVX_SEQ_STANDIN_LOG");
      if (path == nullptr) return;
      log_file = std::fopen(path, "a");
      if (log_file == nullptr) return;
    }
    std::fprintf(log_file, "%s\n", Describe(ev, ext, ext_len).c_str());
    // Flushing after each line lets a test read the log while the process is still running.
    std::fflush(log_file);
  }
}

// Walks a buffer of packed events, each a fixed-size record followed by its variable data if it
// has any, and returns the number of bytes consumed. A count below len tells the caller where the
// first event not taken begins.
ssize_t WriteEvents(Client& c, const void* buf, size_t len) {
  std::lock_guard<std::recursive_mutex> lock(mu);
  const auto* p = static_cast<const unsigned char*>(buf);
  size_t done = 0;
  while (len - done >= sizeof(snd_seq_event)) {
    snd_seq_event ev;
    // Copied out because an event that follows variable data of odd length may start at an
    // unaligned address.
    std::memcpy(&ev, p + done, sizeof ev);
    size_t size = sizeof ev, ext_len = 0;
    if ((ev.flags & SNDRV_SEQ_EVENT_LENGTH_MASK) == SNDRV_SEQ_EVENT_LENGTH_VARIABLE) {
      ext_len = ev.data.ext.len & ~0xC0000000u;  // less the kernel's own flag bits
      size += ext_len;
      // The data is cut off by the end of the buffer, so the event is left unconsumed; if it is
      // the first one, the call ends in EINVAL below.
      if (size > len - done) break;
    }
    // With EAGAIN:2:3 the events numbered 0 and 1 pass, 2, 3 and 4 fail, and 5 passes again. A
    // count of 0 drops the upper limit.
    bool failing = fail_errno != 0 && written >= fail_after && (fail_count == 0 || written < fail_after + fail_count);
    if (failing) {
      ++written;
      // Events already delivered from this buffer must be reported, so the result here is a short
      // count and not the error. The failed attempt still uses up one of the M.
      if (done > 0) return static_cast<ssize_t>(done);
      errno = fail_errno;
      return -1;
    }
    ++written;
    Deliver(c, &ev, p + done + sizeof ev, ext_len);
    done += size;
  }
  // Nothing was consumed although bytes were given, so the buffer does not hold even one whole
  // event. An empty write returns 0.
  if (done == 0 && len > 0) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<ssize_t>(done);
}

int Fail(int err) {
  errno = err;
  return -1;
}

// Answers one request for the client that owns the descriptor. The structure behind arg is both
// input and output, so the cases read their keys from it before a Fill function overwrites it.
// Errors are returned the way a system call does, as -1 with errno set.
int Ioctl(Client& self, unsigned long request, void* arg) {
  std::lock_guard<std::recursive_mutex> lock(mu);
  switch (request) {
    case SNDRV_SEQ_IOCTL_PVERSION:
      *static_cast<int*>(arg) = SNDRV_SEQ_VERSION;
      return 0;
    case SNDRV_SEQ_IOCTL_USER_PVERSION:
      return 0;
    case SNDRV_SEQ_IOCTL_CLIENT_ID:
      *static_cast<int*>(arg) = self.id;
      return 0;
    case SNDRV_SEQ_IOCTL_RUNNING_MODE:
      return 0;
    case SNDRV_SEQ_IOCTL_SYSTEM_INFO: {
      auto* info = static_cast<snd_seq_system_info*>(arg);
      std::memset(info, 0, sizeof *info);
      info->queues = 32;
      info->clients = 192;
      info->ports = 254;
      info->channels = 256;
      info->cur_clients = static_cast<int>(clients.size());
      return 0;
    }
    case SNDRV_SEQ_IOCTL_GET_CLIENT_INFO: {
      auto* info = static_cast<snd_seq_client_info*>(arg);
      Client* c = ClientById(info->client);
      if (c == nullptr) return Fail(ENOENT);
      FillClient(*c, info);
      return 0;
    }
    case SNDRV_SEQ_IOCTL_SET_CLIENT_INFO: {
      auto* info = static_cast<snd_seq_client_info*>(arg);
      // A client may rename only itself; the name is the one field taken over here.
      if (info->client != self.id) return Fail(EPERM);
      // strnlen bounds the read, since a name that fills the whole field has no terminator.
      self.name.assign(info->name, strnlen(info->name, sizeof info->name));
      return 0;
    }
    case SNDRV_SEQ_IOCTL_QUERY_NEXT_CLIENT: {
      auto* info = static_cast<snd_seq_client_info*>(arg);
      const Client* best = nullptr;
      // Picks the smallest number above the one given, whatever the order in the vector. Starting
      // from -1, a caller walks 0, 14, 20, 128 and so on until ENOENT ends the list.
      for (const Client& c : clients)
        if (c.id > info->client && (best == nullptr || c.id < best->id)) best = &c;
      if (best == nullptr) return Fail(ENOENT);
      FillClient(*best, info);
      return 0;
    }
    case SNDRV_SEQ_IOCTL_CREATE_PORT: {
      auto* info = static_cast<snd_seq_port_info*>(arg);
      int port = 0;
      // A port number asked for by the caller must be free; otherwise the lowest unused number
      // from 0 up is taken.
      if (info->flags & SNDRV_SEQ_PORT_FLG_GIVEN_PORT) {
        port = info->addr.port;
        if (FindPort(self.id, port) != nullptr) return Fail(EBUSY);
      } else {
        while (FindPort(self.id, port) != nullptr) ++port;
      }
      ports.push_back({self.id, port, std::string(info->name, strnlen(info->name, sizeof info->name)),
                       info->capability, info->type});
      // The caller learns the number chosen from the address filled in here. The name was copied
      // into the table before this wipes info.
      FillPort(ports.back(), info);
      return 0;
    }
    case SNDRV_SEQ_IOCTL_DELETE_PORT: {
      auto* info = static_cast<snd_seq_port_info*>(arg);
      for (size_t i = 0; i < ports.size(); ++i) {
        if (ports[i].client == self.id && ports[i].port == info->addr.port) {
          ports.erase(ports.begin() + static_cast<long>(i));
          return 0;
        }
      }
      return Fail(ENOENT);
    }
    case SNDRV_SEQ_IOCTL_GET_PORT_INFO:
    case SNDRV_SEQ_IOCTL_QUERY_NEXT_PORT: {
      auto* info = static_cast<snd_seq_port_info*>(arg);
      // The next port is the nearest from the port number + 1, which wraps
      // as an unsigned char (libasound starts from -1).
      const Port* found = nullptr;
      // Port 255, which is -1 in an unsigned char, wraps to 0 and so starts at the first port;
      // after port 0 the search begins at 1.
      int from = (info->addr.port + 1) & 0xFF;
      for (const Port& p : ports) {
        if (p.client != info->addr.client) continue;
        if (request == SNDRV_SEQ_IOCTL_GET_PORT_INFO ? p.port == info->addr.port
                                                     : p.port >= from && (found == nullptr || p.port < found->port))
          found = &p;
      }
      if (found == nullptr) return Fail(ENOENT);
      FillPort(*found, info);
      return 0;
    }
    case SNDRV_SEQ_IOCTL_SET_PORT_INFO: {
      auto* info = static_cast<snd_seq_port_info*>(arg);
      // Looked up among the caller's own ports only, so another client's port gives ENOENT. The
      // port keeps its number.
      Port* p = FindPort(self.id, info->addr.port);
      if (p == nullptr) return Fail(ENOENT);
      p->name.assign(info->name, strnlen(info->name, sizeof info->name));
      p->caps = info->capability;
      p->type = info->type;
      return 0;
    }
    case SNDRV_SEQ_IOCTL_SUBSCRIBE_PORT: {
      auto* s = static_cast<snd_seq_port_subscribe*>(arg);
      if (FindPort(s->sender.client, s->sender.port) == nullptr || FindPort(s->dest.client, s->dest.port) == nullptr)
        return Fail(ENXIO);
      // Besides an identical pair, a connection is refused when it shares either end with an
      // existing one and at least one of the two asks for exclusive use.
      for (const Sub& x : subs) {
        if (Same(x.sender, s->sender) && Same(x.dest, s->dest)) return Fail(EBUSY);
        if ((Same(x.dest, s->dest) || Same(x.sender, s->sender)) &&
            ((x.flags | s->flags) & SNDRV_SEQ_PORT_SUBS_EXCLUSIVE))
          return Fail(EBUSY);
      }
      subs.push_back({s->sender, s->dest, s->flags});
      return 0;
    }
    case SNDRV_SEQ_IOCTL_UNSUBSCRIBE_PORT: {
      auto* s = static_cast<snd_seq_port_subscribe*>(arg);
      for (size_t i = 0; i < subs.size(); ++i) {
        if (Same(subs[i].sender, s->sender) && Same(subs[i].dest, s->dest)) {
          subs.erase(subs.begin() + static_cast<long>(i));
          return 0;
        }
      }
      return Fail(ENOENT);
    }
    case SNDRV_SEQ_IOCTL_GET_SUBSCRIPTION: {
      auto* s = static_cast<snd_seq_port_subscribe*>(arg);
      for (const Sub& x : subs) {
        if (Same(x.sender, s->sender) && Same(x.dest, s->dest)) {
          s->flags = x.flags;
          return 0;
        }
      }
      return Fail(ENOENT);
    }
    case SNDRV_SEQ_IOCTL_QUERY_SUBS: {
      auto* q = static_cast<snd_seq_query_subs*>(arg);
      std::vector<const Sub*> found;
      for (const Sub& x : subs)
        if (Same(q->type == SNDRV_SEQ_QUERY_SUBS_READ ? x.sender : x.dest, q->root)) found.push_back(&x);
      // Set before the index is checked, so the caller gets the total even when the call fails.
      // With two subscriptions, indexes 0 and 1 succeed and 2 gives ENOENT.
      q->num_subs = static_cast<int>(found.size());
      if (q->index < 0 || q->index >= q->num_subs) return Fail(ENOENT);
      const Sub* x = found[static_cast<size_t>(q->index)];
      // The root is one end of the connection and the reply names the other: a read query matches
      // senders and returns destinations, and any other type does the reverse.
      q->addr = q->type == SNDRV_SEQ_QUERY_SUBS_READ ? x->dest : x->sender;
      q->flags = x->flags;
      q->queue = 0;
      return 0;
    }
    case SNDRV_SEQ_IOCTL_GET_CLIENT_POOL: {
      auto* pool = static_cast<snd_seq_client_pool*>(arg);
      std::memset(pool, 0, sizeof *pool);
      pool->client = self.id;
      pool->output_pool = 500;
      pool->input_pool = 200;
      pool->output_room = 250;
      // The output pool is reported as entirely free, since events are delivered during the write
      // and do not occupy it.
      pool->output_free = 500;
      pool->input_free = 200;
      return 0;
    }
    // Accepted without effect: the pool sizes are fixed and there are no queued events to remove.
    case SNDRV_SEQ_IOCTL_SET_CLIENT_POOL:
    case SNDRV_SEQ_IOCTL_REMOVE_EVENTS:
      return 0;
    default:
      if (std::getenv("QVX_SEQ_STANDIN_DEBUG")) std::fprintf(stderr, "seq_standin: ioctl %#lx not answered\n", request);
      return Fail(ENOTTY);
  }
}

// Drops everything that belongs to the client behind fd, and does nothing for any other
// descriptor.
void Forget(int fd) {
  std::lock_guard<std::recursive_mutex> lock(mu);
  Client* c = ClientByFd(fd);
  if (c == nullptr) return;
  // The number is copied because c points into clients, where the last loop erases that very
  // entry.
  int id = c->id;
  // Running backwards, an erase shifts only entries that were already visited, so none is skipped.
  for (size_t i = subs.size(); i-- > 0;)
    if (subs[i].sender.client == id || subs[i].dest.client == id) subs.erase(subs.begin() + static_cast<long>(i));
  for (size_t i = ports.size(); i-- > 0;)
    if (ports[i].client == id) ports.erase(ports.begin() + static_cast<long>(i));
  for (size_t i = 0; i < clients.size(); ++i)
    if (clients[i].id == id) clients.erase(clients.begin() + static_cast<long>(i));
}

Client* Fake(int fd) {
  std::lock_guard<std::recursive_mutex> lock(mu);
  return ClientByFd(fd);
}

int OpenMode(int flags, va_list ap) { return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, int) : 0; }

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  int mode = OpenMode(flags, ap);
  va_end(ap);
  if (IsSeqDevice(path)) return OpenSeq(flags);
  return Real(&open, "open")(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  int mode = OpenMode(flags, ap);
  va_end(ap);
  if (IsSeqDevice(path)) return OpenSeq(flags);
  return Real(&open64, "open64")(path, flags, mode);
}

// glibc sends open calls built with _FORTIFY_SOURCE here when the flags are not known at compile
// time, so hooking open alone would let them past.
int __open_2(const char* path, int flags) {
  if (IsSeqDevice(path)) return OpenSeq(flags);
  return Real(&__open_2, "__open_2")(path, flags);
}

int __open64_2(const char* path, int flags) {
  if (IsSeqDevice(path)) return OpenSeq(flags);
  return Real(&__open64_2, "__open64_2")(path, flags);
}

int close(int fd) {
  // The client is removed before the descriptor is closed, because the system may give the same
  // number to another file as soon as it is free.
  Forget(fd);
  return Real(&close, "close")(fd);
}

ssize_t write(int fd, const void* buf, size_t len) {
  if (Client* c = Fake(fd)) return WriteEvents(*c, buf, len);
  return Real(&write, "write")(fd, buf, len);
}

int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  // Fetched as a pointer whatever the request is, and handed on unread when the descriptor is not
  // one of the clients.
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (Client* c = Fake(fd)) return Ioctl(*c, request, arg);
  return Real(&ioctl, "ioctl")(fd, request, arg);
}

}  // extern "C"
