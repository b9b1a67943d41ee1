// The MIDI outputs of the built-in synthesizer (synth.h):
//
//   synth      plays on the sound card, through the first audio driver that
//              opens (pulseaudio, alsa, sdl2, jack when a JACK server runs);
//              without one the output does not open, with one line naming
//              what each driver said. Not on the fast clock.
//   wav:PATH   renders into the WAV file PATH (48 kHz, 16-bit stereo), in
//              step with the machine's clock: the same song on the fast clock
//              always gives the same bytes. A file that could not be written
//              whole fails the run.
// Both take the framed channel messages stamped with the machine's time;
// system exclusive is not passed on (the MT-32's own parameters mean nothing
// to a General MIDI synthesizer). As the output opens it says where the sound
// goes and which soundfont was loaded. Neither ever blocks the sender.
//
// For auto: when no sequencer port takes the MIDI, the built-in synthesizer
// plays it where a sound card opens (SynthAuto; not on the fast clock);
// --list-midi says so (SynthAutoLine).
#include <string>

#include "platform/pc/clock.h"
#include "platform/midi/midi_output.h"
#include "platform/audio/synth.h"

namespace machine::midi {
namespace {

// No state of its own: the synthesizer keeps it (synth.h).
class SynthOutput final : public Output {
 public:
  void Message(const Event& e) override {
    if (e.kind == Kind::kChannel) synth::Message(ClockNs(), e.data, e.size);
  }
  bool Finish() override {
    const bool ok = synth::Close(ClockNs());
    const std::string notice = synth::TakeNotice();
    if (!notice.empty()) Tell(notice, When::kEnd);
    return ok;
  }
  void Emergency() override { synth::EmergencyClose(); }
};

SynthOutput synth_output;

Output* Opened() {
  Tell("MIDI output: " + synth::Description(), When::kStart);
  return &synth_output;
}

}  // namespace

Output* OpenSynth(const std::string&, std::string* error) {
  if (ClockFast()) {
    *error = "--midi-out=synth plays in real time, not on the fast clock (--midi-out=wav:PATH renders a file)";
    return nullptr;
  }
  if (!synth::OpenAudio(error)) return nullptr;
  return Opened();
}

Output* OpenWav(const std::string& path, std::string* error) {
  if (!synth::OpenWav(path, error)) return nullptr;
  return Opened();
}

Output* SynthAuto(std::string* why) {
  if (ClockFast()) return nullptr;  // a sound card keeps real time
  return OpenSynth("", why);
}

bool SynthAutoLine(std::string* line) {
  std::string why;
  if (!synth::OpenAudio(&why)) {
    *line = why;
    return false;
  }
  *line = "--midi-out=auto plays the MIDI on " + synth::Description();
  synth::Close(0);
  return true;
}

}  // namespace machine::midi
