// The choices of the ALSA output (midi_out_alsa.cpp) as plain functions over
// descriptions of the sequencer's ports, so that they can be checked without
// a sequencer.
#pragma once

#include <string>
#include <vector>

namespace machine::midi {

struct PortInfo {
  int client = -1;
  int port = -1;
  std::string client_name;
  std::string port_name;
  unsigned capability = 0;  // SND_SEQ_PORT_CAP_*
  unsigned type = 0;        // SND_SEQ_PORT_TYPE_*
};

// "20:0 Client / Port", as the messages and --list-midi name a port.
std::string PortLabel(const PortInfo& p);

// True for a port of another client (not the system's) that can be written
// to and subscribed: the ports alsa:NAME can name and --list-midi lists.
bool Nameable(const PortInfo& p, int self);

// What auto makes of a port: kSkip for the system client, our own client
// `self`, Midi Through, and ports that cannot be written to and subscribed;
// else, best first: an MT-32 (its port type, or "MT-32" in the client or port
// name, any case), a synthesizer (port type), other hardware (port type
// HARDWARE: a USB or serial interface); kOther for the rest, which auto does
// not take by itself (an application's port, a virtual raw MIDI port).
enum class Rank { kMt32, kSynth, kHardware, kOther, kSkip };
Rank RankPort(const PortInfo& p, int self);
// The ports auto tries, in the order it tries them (by rank, then client
// and port number).
std::vector<PortInfo> AutoCandidates(const std::vector<PortInfo>& ports, int self);

// The port `spec` names among `ports` (alsa:SPEC), or null. `parsed_client`
// and `parsed_port` are what the sequencer library made of `spec` as an
// address (snd_seq_parse_address: "128", "128:0", "20.0", "Munt MT-32:0",
// a client name or its start), or -1 when it could not. Tried in order: that
// address; then CLIENT-NAME:PORT or CLIENT-NAME.PORT with the name whole, then
// its start; then the first port, in auto's order, whose client or port name
// contains `spec` (any case). Ports auto would skip as unwritable are
// never named; our own `self` neither.
const PortInfo* FindPort(const std::string& spec, int parsed_client, int parsed_port,
                         const std::vector<PortInfo>& ports, int self);

}  // namespace machine::midi
