// The ALSA output's choices over port descriptions: which port auto takes,
// in what order it tries the rest, and which port alsa:NAME names.
#include "platform/midi/midi_alsa_ports.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using machine::midi::AutoCandidates;
using machine::midi::FindPort;
using machine::midi::PortInfo;
using machine::midi::PortLabel;

constexpr unsigned kWritable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
constexpr unsigned kHardware = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE | SND_SEQ_PORT_TYPE_PORT;
constexpr unsigned kSynth = SND_SEQ_PORT_TYPE_MIDI_GM | SND_SEQ_PORT_TYPE_SYNTHESIZER | SND_SEQ_PORT_TYPE_APPLICATION;
constexpr int kSelf = 130;

// A sequencer as a desktop has it: kernel clients first (Midi Through, a USB
// keyboard, a virtual raw MIDI card), then programs.
const std::vector<PortInfo> kDesk = {
    {0, 1, "System", "Announce", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, 0},
    {14, 0, "Midi Through", "Midi Through Port-0", kWritable | SND_SEQ_PORT_CAP_READ, kHardware},
    {20, 0, "USB Keys", "USB Keys MIDI 1", kWritable, kHardware},
    {24, 0, "Virtual Raw MIDI 1-0", "VirMIDI 1-0", kWritable,
     SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SOFTWARE | SND_SEQ_PORT_TYPE_PORT},
    {128, 0, "FLUID Synth (4711)", "Synth input port (4711:0)", kWritable, kSynth},
    {129, 0, "aseqdump", "aseqdump", kWritable, SND_SEQ_PORT_TYPE_APPLICATION},
    {kSelf, 0, "QVX Tracker", "QVX Tracker", kWritable, kSynth},
    {131, 0, "Munt MT-32", "Standard", kWritable, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SYNTH},
    {131, 1, "Munt MT-32", "Read only", SND_SEQ_PORT_CAP_WRITE, kSynth},
    {132, 0, "Hidden", "Synth", kWritable | SND_SEQ_PORT_CAP_NO_EXPORT, kSynth},
    {133, 0, "Sound Canvas", "SC-88", kWritable, SND_SEQ_PORT_TYPE_MIDI_MT32},
};

std::vector<std::string> Labels(const std::vector<PortInfo>& ports) {
  std::vector<std::string> out;
  for (const PortInfo& p : ports) out.push_back(std::to_string(p.client) + ":" + std::to_string(p.port));
  return out;
}

TEST(AlsaPorts, AutoTriesMt32ThenSynthesizersThenHardwareAndSkipsTheRest) {
  // MT-32 by name or by port type; Midi Through, aseqdump and the virtual
  // raw MIDI port (no synthesizer, no hardware), our own port, a port without
  // subscription and a hidden one are never tried.
  EXPECT_EQ(Labels(AutoCandidates(kDesk, kSelf)), (std::vector<std::string>{"131:0", "133:0", "128:0", "20:0"}));
  // Any case, in the client or the port name.
  std::vector<PortInfo> names = {{20, 0, "USB Keys", "USB Keys MIDI 1", kWritable, kHardware},
                                 {40, 0, "Roland", "mt-32 out", kWritable, kHardware}};
  EXPECT_EQ(Labels(AutoCandidates(names, kSelf)), (std::vector<std::string>{"40:0", "20:0"}));
  EXPECT_TRUE(AutoCandidates({kDesk[0], kDesk[1], kDesk[3], kDesk[5]}, kSelf).empty());
}

TEST(AlsaPorts, NamesFindTheirPort) {
  struct Case {
    const char* spec;
    int parsed_client, parsed_port;  // what snd_seq_parse_address made of it
    const char* want;                // "" for none
  };
  const Case cases[] = {
      {"128", 128, 0, "128:0"},
      {"128", -1, -1, "128:0"},
      {"20:0", -1, -1, "20:0"},
      {"20.0", -1, -1, "20:0"},
      {"Munt MT-32:0", -1, -1, "131:0"},
      {"Munt MT-32", 131, 0, "131:0"},
      {"Munt", -1, -1, "131:0"},            // the start of a client name
      {"VirMIDI 1", -1, -1, "24:0"},        // a part of a port name
      {"fluid", -1, -1, "128:0"},           // any case
      {"synth", -1, -1, "128:0"},           // several match: auto's order
      {"14:0", -1, -1, "14:0"},             // Midi Through, asked for by name
      {"131:1", -1, -1, ""},                // cannot be subscribed
      {"QVX", -1, -1, ""},                  // our own
      {"0:1", 0, 1, ""},                    // the system's
      {"Hidden", -1, -1, ""},               // not exported
      {"20:5", -1, -1, ""},                 // no such port
      {"NoSuchSynth", -1, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    const PortInfo* p = FindPort(c.spec, c.parsed_client, c.parsed_port, kDesk, kSelf);
    EXPECT_EQ(p ? std::to_string(p->client) + ":" + std::to_string(p->port) : "", c.want);
  }
}

TEST(AlsaPorts, TheLibraryParsesTheNumericFormsWithoutASequencer) {
  // What the output asks first; names need a sequencer and fall to FindPort.
  for (const char* spec : {"128", "128:0", "128.0"}) {
    snd_seq_addr_t a{};
    ASSERT_EQ(snd_seq_parse_address(nullptr, &a, spec), 0) << spec;
    const PortInfo* p = FindPort(spec, a.client, a.port, kDesk, kSelf);
    ASSERT_NE(p, nullptr) << spec;
    EXPECT_EQ(PortLabel(*p), "128:0 FLUID Synth (4711) / Synth input port (4711:0)");
  }
}

}  // namespace
