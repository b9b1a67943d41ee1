// --list-midi (midi_out.h's List): the writable ports of the ALSA sequencer,
// each with what auto makes of it, the one --midi-out takes marked with "*"
// (found as the output would: auto's connections are tried and undone at
// once), and a last line saying where the MIDI would go. Without a
// sequencer, one line says where auto would send it instead.
#include <alsa/asoundlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/midi/midi_alsa_client.h"
#include "platform/midi/midi_alsa_ports.h"
#include "platform/midi/midi_out.h"
#include "platform/midi/midi_output.h"

namespace machine::midi {
namespace {

const char* Tag(Rank r) {
  return r == Rank::kMt32       ? " [MT-32]"
         : r == Rank::kSynth    ? " [synthesizer]"
         : r == Rank::kHardware ? " [hardware]"
         : r == Rank::kSkip     ? " [not for auto]"
                                : "";
}

void NoSequencer(int error, std::FILE* out) {
  std::string line;
  if (SynthAutoLine(&line))
    std::fprintf(out, "%s: %s\n", OpenErrorText(error).c_str(), line.c_str());
  else
    std::fprintf(out, "%s and %s: --midi-out=auto would discard the MIDI output.\n", OpenErrorText(error).c_str(),
                 line.c_str());
}

// The port alsa:`name` takes (false: none matches, or it refuses, with the
// reason in `*why`); the connection is undone at once.
bool Named(SeqClient& c, const std::string& name, const std::vector<PortInfo>& ports, PortInfo* pick,
           std::string* why) {
  snd_seq_addr_t addr{};
  int parsed = snd_seq_parse_address(c.seq(), &addr, name.c_str());
  const PortInfo* p = FindPort(name, parsed < 0 ? -1 : addr.client, parsed < 0 ? -1 : addr.port, ports, c.self());
  if (!p) {
    *why = "no ALSA sequencer port matches \"" + name + "\"";
    return false;
  }
  if (!c.Connect(*p, why)) return false;
  *pick = *p;
  snd_seq_disconnect_to(c.seq(), c.port(), pick->client, pick->port);
  return true;
}

}  // namespace

void List(const Spec& spec, std::FILE* out) {
  SeqClient c;
  if (!c.Open()) return NoSequencer(c.error(), out);
  const bool named = spec.kind == "alsa:";
  const std::string form = named ? spec.Text() : "auto";
  const std::vector<PortInfo> ports = c.Ports();
  const std::vector<PortInfo> candidates = AutoCandidates(ports, c.self());
  PortInfo pick;
  std::string why;
  bool chosen = false;
  if (named) {
    chosen = Named(c, spec.arg, ports, &pick, &why);
  } else if (const PortInfo* p = c.ConnectFirst(candidates, When::kStart)) {
    // What auto would take: the same connections, undone at once.
    pick = *p;
    chosen = true;
    snd_seq_disconnect_to(c.seq(), c.port(), pick.client, pick.port);
  }
  std::string said = TakeStartNotice();
  std::fprintf(out, "Writable ALSA sequencer ports (* the one --midi-out=%s takes):\n", form.c_str());
  int count = 0;
  for (const PortInfo& p : ports) {
    if (!Nameable(p, c.self())) continue;
    bool mark = chosen && p.client == pick.client && p.port == pick.port;
    std::fprintf(out, "%s %s%s\n", mark ? "*" : " ", PortLabel(p).c_str(), Tag(RankPort(p, c.self())));
    ++count;
  }
  if (count == 0) std::fprintf(out, "  (none)\n");
  std::fputs(said.c_str(), out);
  std::string line;
  if (chosen)
    std::fprintf(out, "--midi-out=%s connects to %s\n", form.c_str(), PortLabel(pick).c_str());
  else if (named)
    std::fprintf(out, "--midi-out=%s: %s\n", form.c_str(), why.c_str());
  else if (SynthAutoLine(&line))
    std::fprintf(out, "%s\n", line.c_str());
  else
    std::fprintf(out, "--midi-out=auto offers the port \"%s\" for others to connect to (%s)\n", kAlsaName,
                 line.c_str());
}

}  // namespace machine::midi
