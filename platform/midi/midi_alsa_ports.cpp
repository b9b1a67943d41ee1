// The ALSA output's choices over port descriptions (midi_alsa_ports.h).
#include "platform/midi/midi_alsa_ports.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

namespace machine::midi {
namespace {

std::string Lower(std::string s) {
  // std::tolower is undefined for negative values, which a plain char gives for bytes above 0x7F,
  // as in UTF-8 names.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool Contains(const std::string& text, const std::string& part) {
  return Lower(text).find(Lower(part)) != std::string::npos;
}

bool Writable(const PortInfo& p) {
  // Both bits are needed: WRITE to accept events, SUBS_WRITE to let a subscription deliver them.
  // NO_EXPORT rules a port out even with both.
  unsigned need = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
  return (p.capability & need) == need && (p.capability & SND_SEQ_PORT_CAP_NO_EXPORT) == 0;
}

bool ParseNumber(const std::string& s, int* value) {
  // At most six digits, so the value is at most 999999 and atoi cannot overflow. Signs and spaces
  // fail too, leaving `*value` untouched.
  if (s.empty() || s.size() > 6) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  *value = std::atoi(s.c_str());
  return true;
}

}  // namespace

bool Nameable(const PortInfo& p, int self) {
  return p.client != self && p.client != SND_SEQ_CLIENT_SYSTEM && Writable(p);
}

std::string PortLabel(const PortInfo& p) {
  return std::to_string(p.client) + ":" + std::to_string(p.port) + " " + p.client_name + " / " + p.port_name;
}

Rank RankPort(const PortInfo& p, int self) {
  if (!Nameable(p, self)) return Rank::kSkip;
  // Tested before the port types, so a through port is skipped whatever type it declares.
  if (Contains(p.client_name, "Midi Through") || Contains(p.port_name, "Midi Through")) return Rank::kSkip;
  if ((p.type & SND_SEQ_PORT_TYPE_MIDI_MT32) != 0 || Contains(p.client_name, "MT-32") ||
      Contains(p.port_name, "MT-32"))
    return Rank::kMt32;
  if ((p.type & (SND_SEQ_PORT_TYPE_SYNTHESIZER | SND_SEQ_PORT_TYPE_SYNTH | SND_SEQ_PORT_TYPE_DIRECT_SAMPLE |
                 SND_SEQ_PORT_TYPE_SAMPLE)) != 0)
    return Rank::kSynth;
  if ((p.type & SND_SEQ_PORT_TYPE_HARDWARE) != 0) return Rank::kHardware;
  return Rank::kOther;
}

std::vector<PortInfo> AutoCandidates(const std::vector<PortInfo>& ports, int self) {
  std::vector<PortInfo> out;
  for (const PortInfo& p : ports) {
    Rank r = RankPort(p, self);
    if (r == Rank::kMt32 || r == Rank::kSynth || r == Rank::kHardware) out.push_back(p);
  }
  // Rank's enumerators are declared best first, so a smaller value sorts earlier. Within a rank
  // 20:1 comes before 24:0.
  std::stable_sort(out.begin(), out.end(), [self](const PortInfo& a, const PortInfo& b) {
    Rank ra = RankPort(a, self), rb = RankPort(b, self);
    if (ra != rb) return ra < rb;
    return a.client != b.client ? a.client < b.client : a.port < b.port;
  });
  return out;
}

const PortInfo* FindPort(const std::string& spec, int parsed_client, int parsed_port,
                         const std::vector<PortInfo>& ports, int self) {
  // Each address lookup passes through Nameable, so an exact address cannot reach our own port,
  // the system client or an unwritable port.
  auto at = [&](int client, int port) -> const PortInfo* {
    for (const PortInfo& p : ports)
      if (p.client == client && p.port == port && Nameable(p, self)) return &p;
    return nullptr;
  };
  if (parsed_client >= 0)
    if (const PortInfo* p = at(parsed_client, parsed_port)) return p;
  // CLIENT:PORT with a client number or name (whole, then its start).
  std::string client = spec;
  int port = 0;
  size_t sep = spec.find_last_of(":.");
  // "20:1" gives client "20" and port 1. When the part after the last separator is not a number,
  // as in "Synth v1.x", the whole text stays the client name and the port stays 0.
  if (sep != std::string::npos && ParseNumber(spec.substr(sep + 1), &port)) client = spec.substr(0, sep);
  int number = -1;
  if (ParseNumber(client, &number))
    if (const PortInfo* p = at(number, port)) return p;
  // The whole-name pass covers all ports before any prefix counts, so "Synth:0" finds a client
  // "Synth" even if "Synth Extra" is listed earlier.
  for (bool whole : {true, false})
    for (const PortInfo& p : ports) {
      bool match = whole ? p.client_name == client : p.client_name.compare(0, client.size(), client) == 0;
      if (match && p.port == port && Nameable(p, self)) return &p;
    }
  // A part of a client or port name.
  std::vector<PortInfo> ordered = ports;
  // Sorts a copy by rank only; equal ranks keep the order of `ports`. Midi Through ports sort last
  // but can still be named.
  std::stable_sort(ordered.begin(), ordered.end(), [self](const PortInfo& a, const PortInfo& b) {
    return RankPort(a, self) < RankPort(b, self);
  });
  // The match is looked up again in `ports`, because a pointer into the local `ordered` would
  // dangle after the return.
  for (const PortInfo& o : ordered)
    if (Nameable(o, self) && (Contains(o.client_name, spec) || Contains(o.port_name, spec)))
      return at(o.client, o.port);
  return nullptr;
}

}  // namespace machine::midi
