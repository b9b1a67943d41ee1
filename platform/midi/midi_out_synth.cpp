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

void SynthMessage(const Event& e) {
  if (e.kind == Kind::kChannel) synth::Message(ClockNs(), e.data, e.size);
}

bool SynthFinish() {
  const bool ok = synth::Close(ClockNs());
  const std::string notice = synth::TakeNotice();
  if (!notice.empty()) Tell(notice, When::kEnd);
  return ok;
}

void Hooks(Output* out) {
  out->message = SynthMessage;
  out->finish = SynthFinish;
  out->emergency = synth::EmergencyClose;
  Tell("MIDI output: " + synth::Description(), When::kStart);
}

}  // namespace

bool OpenSynth(const std::string&, Output* out, std::string* error) {
  if (ClockFast()) {
    *error = "--midi-out=synth plays in real time, not on the fast clock (--midi-out=wav:PATH renders a file)";
    return false;
  }
  if (!synth::OpenAudio(error)) return false;
  Hooks(out);
  return true;
}

bool OpenWav(const std::string& path, Output* out, std::string* error) {
  if (!synth::OpenWav(path, error)) return false;
  Hooks(out);
  return true;
}

bool SynthAuto(Output* out, std::string* why) {
  if (ClockFast()) return false;  // a sound card keeps real time
  return OpenSynth("", out, why);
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
