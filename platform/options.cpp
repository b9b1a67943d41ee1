// The machine's command line: the machine options come first, each
// beginning with "--" (--mpu-port=0xNNN, --xms=KB, --midi-out=SPEC,
// --clock=real|fast, --soundfont=PATH, --list-midi, --help, --version, and
// --export=OUT for a program that offers it (export.h); "--" ends them);
// everything after them goes to the program unchanged. An unknown or
// malformed option is a one-line error, and the help lists them all.
#include "platform/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/audio/synth.h"
#include "platform/midi/midi_out.h"

namespace {

// Accepts hexadecimal with or without the prefix, so "330" and "0x330" both give 0x330. `*port` is
// written only on success, so a refused value leaves the caller's setting as it was.
bool ParseHexPort(const char* text, uint16_t* port) {
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  if (*text == 0) return false;
  char* end = nullptr;
  // strtoul sets errno on overflow but never clears it, so an old error would make a good value
  // fail the test below.
  errno = 0;
  unsigned long v = std::strtoul(text, &end, 16);
  // `*end` must be the terminator: "330h" stops at the "h" and is refused.
  if (errno != 0 || *end != 0 || v < 0x100 || v > 0xFFFE) return false;
  *port = static_cast<uint16_t>(v);
  return true;
}

bool ParseKb(const char* text, unsigned* kb) {
  // The first character must be a digit because strtoul would skip blanks and take a sign. It
  // would also turn an empty text into 0, which is in range here, so "--xms=" would pass as a real
  // 0.
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != 0 || v > 65535) return false;
  *kb = static_cast<unsigned>(v);
  return true;
}

}  // namespace

namespace machine {

// Walks `argv` from index 1 and stops at the first program argument, after "--", or at an error. A
// repeated option overwrites the earlier value. --help, --version and --list-midi only set flags,
// so an error in a later option is still found.
CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine p;
  int i = 1;
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    // rfind from position 0 is a prefix test. "/setup" or "-x" ends the options with `i` still on
    // it, so the program receives it.
    if (arg.rfind("--", 0) != 0) break;
    // The separator itself is skipped: with "--" at index 1, `first_argument` becomes 2, and what
    // follows may begin with "--".
    if (arg == "--") {
      ++i;
      break;
    }
    // Returns the text after `option`, or null when `arg` doesn't begin with it. An empty value
    // gives a pointer to the terminator, not null, so "--export=" still reaches its own branch.
    // The pointer goes into `argv`, not into the loop's string.
    auto value = [&](const char* option) -> const char* {
      size_t n = std::strlen(option);
      return arg.compare(0, n, option) == 0 ? argv[i] + n : nullptr;
    };
    if (arg == "--help") {
      p.help = true;
    } else if (arg == "--version") {
      p.version = true;
    } else if (arg == "--list-midi") {
      p.list = true;
    } else if (const char* v = value("--mpu-port=")) {
      if (!ParseHexPort(v, &p.options.mpu_port))
        p.error = "--mpu-port wants a hexadecimal port from 0x100 to 0xFFFE, not \"" + std::string(v) + "\"";
    } else if (const char* v2 = value("--xms=")) {
      if (!ParseKb(v2, &p.options.xms_kb))
        p.error = "--xms wants a number of KB from 0 to 65535, not \"" + std::string(v2) + "\"";
    } else if (const char* v3 = value("--midi-out=")) {
      p.options.midi_out = midi::Spec(v3);
      p.midi_out_given = true;
      if (!p.options.midi_out.valid())
        p.error = "--midi-out wants " + midi::Forms() + ", not \"" + std::string(v3) + "\"";
    } else if (const char* v6 = value("--export=")) {
      p.export_path = v6;
      // Only an empty name is refused here; the extension isn't looked at.
      if (p.export_path.empty()) p.error = "--export wants a file name ending in .mid or .wav";
    } else if (const char* v4 = value("--clock=")) {
      if (std::strcmp(v4, "real") == 0) {
        p.options.clock = ClockKind::kReal;
      } else if (std::strcmp(v4, "fast") == 0) {
        p.options.clock = ClockKind::kFast;
      } else {
        p.error = "--clock wants real or fast, not \"" + std::string(v4) + "\"";
      }
    } else if (const char* v5 = value("--soundfont=")) {
      p.options.soundfont = v5;
      if (p.options.soundfont.empty()) p.error = "--soundfont wants the path of a SoundFont file";
    } else if (arg == "--mpu-port" || arg == "--xms" || arg == "--midi-out" || arg == "--clock" ||
               arg == "--soundfont") {
      // Reached by a bare name, as in "--xms 640": a value is never taken from the next argument.
      p.error = arg + " wants its value after \"=\" (--help lists the options)";
    } else {
      p.error = "unknown option " + arg + " (--help lists the options)";
    }
    // Leaves before `++i`, so the first message is kept and `first_argument` is the index of the
    // bad option.
    if (!p.error.empty()) break;
  }
  // Equals `argc` when options used up the whole line, so check it before indexing `argv`.
  p.first_argument = i;
  return p;
}

void PrintHelp(const char* name) {
  std::string n = name;
  if (n == "qvxtrack") {
    std::printf("Usage: qvxtrack [MACHINE OPTIONS] [--] [/setup]\n"
                "The QVX Tracker pattern editor for the Roland MT-32.\n"
                "  /setup            choose the MPU-401 port and store it in qvxtrack.cfg\n");
  } else if (n == "qvxplay") {
    std::printf("Usage: qvxplay [MACHINE OPTIONS] [--export=OUT.mid|OUT.wav] [--] /setup | SONGFILE\n"
                "Plays a QVX Tracker song on the Roland MT-32 until its end or a key.\n"
                "  /setup            choose the MPU-401 port and store it in qvxtrack.cfg\n"
                "  SONGFILE          the song file to play\n"
                "  --export=OUT.mid  write the whole song at once into a Standard MIDI File\n"
                "  --export=OUT.wav  or into a WAV file by the built-in synthesizer, and exit\n"
                "                    (.midi is a MIDI file too; the extension in any case)\n");
  } else {
    std::printf("Usage: %s [MACHINE OPTIONS] [--] [ARGUMENTS]\n", name);
  }
  // The two %s take the MIDI forms and the default SoundFont path, in that order. The temporary
  // string behind c_str() lives until printf returns.
  std::printf("Machine options (before the program's arguments):\n"
              "  --mpu-port=0xNNN  I/O port of the MPU-401 (default 0x330)\n"
              "  --xms=KB          free extended memory in KB, 0 for no XMS driver (default 16384)\n"
              "  --midi-out=SPEC   where the MIDI goes (default auto):\n"
              "%s"
              "  --clock=real|fast real: the machine keeps time with the host (default); fast: it\n"
              "                    keeps a time of its own and runs through every pause at once\n"
              "  --soundfont=PATH  the built-in synthesizer's SoundFont (default\n"
              "                    %s)\n"
              "  --list-midi       list the ports auto chooses from, and exit\n"
              "  --help            show this help, and exit\n"
              "  --version         show the version, and exit\n"
              "  --                end of the machine options\n",
              midi::Help(22).c_str(), synth::DefaultSoundfont());
}

}  // namespace machine
