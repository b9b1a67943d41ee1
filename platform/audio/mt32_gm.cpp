// MT-32 to General MIDI tables.
//
// Programs: each of the MT-32's 128 preset tones is played by the General
// MIDI program nearest to it in name and sound (programs 0-based; the GM
// name follows each entry). Where no GM instrument is close (the MT-32's
// synthesizer pads, effects and percussion tones) the entry is the GM
// program of the same kind of sound.
//
// Rhythm part: the MT-32's default rhythm keys 35 to 51, 54, 56, 60 to 73 and
// 75 are the instruments of the GM drum keys of the same numbers and pass
// unchanged. Its other keys have no sound on an MT-32 at its defaults (they
// are empty, or the CM-32L's sound effects), while the GM kit has other drums
// there, so they are dropped.
//
// Cymbal (tone 119) is a struck cymbal on the MT-32, where GM's program 119
// is a reversed one, a swell: a part on that tone plays the GM kit's crash
// cymbal (rhythm key 49 on MIDI channel 10) for every note, whatever its key,
// until its next program change.
#include "platform/audio/mt32_gm.h"

namespace machine::mt32gm {
namespace {

constexpr uint8_t kCymbalTone = 119;
constexpr uint8_t kCymbalKey = 49;  // Crash Cymbal 1

struct State {
  bool cymbal[16] = {};  // the channel plays tone 119
};
State state;

}  // namespace

const Tone kTones[128] = {
    {"AcouPiano1", 0},    // Acoustic Grand Piano
    {"AcouPiano2", 1},    // Bright Acoustic Piano
    {"AcouPiano3", 0},    // Acoustic Grand Piano
    {"ElecPiano1", 4},    // Electric Piano 1
    {"ElecPiano2", 5},    // Electric Piano 2
    {"ElecPiano3", 4},    // Electric Piano 1
    {"ElecPiano4", 5},    // Electric Piano 2
    {"Honkytonk", 3},     // Honky-tonk Piano
    {"ElecOrg1", 16},     // Drawbar Organ
    {"ElecOrg2", 17},     // Percussive Organ
    {"ElecOrg3", 18},     // Rock Organ
    {"ElecOrg4", 18},     // Rock Organ
    {"PipeOrg1", 19},     // Church Organ
    {"PipeOrg2", 19},     // Church Organ
    {"PipeOrg3", 20},     // Reed Organ
    {"Accordion", 21},    // Accordion
    {"Harpsi1", 6},       // Harpsichord
    {"Harpsi2", 6},       // Harpsichord
    {"Harpsi3", 6},       // Harpsichord
    {"Clavi1", 7},        // Clavinet
    {"Clavi2", 7},        // Clavinet
    {"Clavi3", 7},        // Clavinet
    {"Celesta1", 8},      // Celesta
    {"Celesta2", 8},      // Celesta
    {"SynBrass1", 62},    // Synth Brass 1
    {"SynBrass2", 63},    // Synth Brass 2
    {"SynBrass3", 62},    // Synth Brass 1
    {"SynBrass4", 63},    // Synth Brass 2
    {"SynBass1", 38},     // Synth Bass 1
    {"SynBass2", 39},     // Synth Bass 2
    {"SynBass3", 38},     // Synth Bass 1
    {"SynBass4", 39},     // Synth Bass 2
    {"Fantasy", 88},      // Pad 1 (new age)
    {"HarmoPan", 95},     // Pad 8 (sweep): a pad that moves across
    {"Chorale", 52},      // Choir Aahs
    {"Glasses", 98},      // FX 3 (crystal)
    {"Soundtrack", 97},   // FX 2 (soundtrack)
    {"Atmosphere", 99},   // FX 4 (atmosphere)
    {"WarmBell", 89},     // Pad 2 (warm): a warm pad with a bell's attack
    {"FunnyVox", 54},     // Synth Voice
    {"EchoBell", 102},    // FX 7 (echoes)
    {"IceRain", 96},      // FX 1 (rain)
    {"Oboe2001", 68},     // Oboe
    {"EchoPan", 102},     // FX 7 (echoes)
    {"DoctorSolo", 81},   // Lead 2 (sawtooth)
    {"Schooldaze", 100},  // FX 5 (brightness)
    {"BellSinger", 88},   // Pad 1 (new age): bells over voices
    {"SquareWave", 80},   // Lead 1 (square)
    {"StrSect1", 48},     // String Ensemble 1
    {"StrSect2", 48},     // String Ensemble 1
    {"StrSect3", 49},     // String Ensemble 2
    {"Pizzicato", 45},    // Pizzicato Strings
    {"Violin1", 40},      // Violin
    {"Violin2", 40},      // Violin
    {"Cello1", 42},       // Cello
    {"Cello2", 42},       // Cello
    {"Contrabass", 43},   // Contrabass
    {"Harp1", 46},        // Orchestral Harp
    {"Harp2", 46},        // Orchestral Harp
    {"Guitar1", 24},      // Acoustic Guitar (nylon)
    {"Guitar2", 25},      // Acoustic Guitar (steel)
    {"ElecGtr1", 26},     // Electric Guitar (jazz)
    {"ElecGtr2", 27},     // Electric Guitar (clean)
    {"Sitar", 104},       // Sitar
    {"AcouBass1", 32},    // Acoustic Bass
    {"AcouBass2", 32},    // Acoustic Bass
    {"ElecBass1", 33},    // Electric Bass (finger)
    {"ElecBass2", 34},    // Electric Bass (pick)
    {"SlapBass1", 36},    // Slap Bass 1
    {"SlapBass2", 37},    // Slap Bass 2
    {"Fretless1", 35},    // Fretless Bass
    {"Fretless2", 35},    // Fretless Bass
    {"Flute1", 73},       // Flute
    {"Flute2", 73},       // Flute
    {"Piccolo1", 72},     // Piccolo
    {"Piccolo2", 72},     // Piccolo
    {"Recorder", 74},     // Recorder
    {"Panpipes", 75},     // Pan Flute
    {"Sax1", 64},         // Soprano Sax
    {"Sax2", 65},         // Alto Sax
    {"Sax3", 66},         // Tenor Sax
    {"Sax4", 67},         // Baritone Sax
    {"Clarinet1", 71},    // Clarinet
    {"Clarinet2", 71},    // Clarinet
    {"Oboe", 68},         // Oboe
    {"EnglHorn", 69},     // English Horn
    {"Bassoon", 70},      // Bassoon
    {"Harmonica", 22},    // Harmonica
    {"Trumpet1", 56},     // Trumpet
    {"Trumpet2", 56},     // Trumpet
    {"Trombone1", 57},    // Trombone
    {"Trombone2", 57},    // Trombone
    {"FrHorn1", 60},      // French Horn
    {"FrHorn2", 60},      // French Horn
    {"Tuba", 58},         // Tuba
    {"BrsSect1", 61},     // Brass Section
    {"BrsSect2", 61},     // Brass Section
    {"Vibe1", 11},        // Vibraphone
    {"Vibe2", 11},        // Vibraphone
    {"SynMallet", 98},    // FX 3 (crystal): a synthesized mallet
    {"WindBell", 14},     // Tubular Bells
    {"Glock", 9},         // Glockenspiel
    {"TubeBell", 14},     // Tubular Bells
    {"Xylophone", 13},    // Xylophone
    {"Marimba", 12},      // Marimba
    {"Koto", 107},        // Koto
    {"Sho", 111},         // Shanai: a reed wind of the east
    {"Shakuhachi", 77},   // Shakuhachi
    {"Whistle1", 78},     // Whistle
    {"Whistle2", 78},     // Whistle
    {"BottleBlow", 76},   // Blown Bottle
    {"BreathPipe", 76},   // Blown Bottle
    {"Timpani", 47},      // Timpani
    {"MelodicTom", 117},  // Melodic Tom
    {"DeepSnare", 118},   // Synth Drum
    {"ElecPerc1", 118},   // Synth Drum
    {"ElecPerc2", 118},   // Synth Drum
    {"Taiko", 116},       // Taiko Drum
    {"TaikoRim", 115},    // Woodblock
    {"Cymbal", 119},      // (a struck cymbal: played as the rhythm key kCymbalKey)
    {"Castanets", 115},   // Woodblock
    {"Triangle", 112},    // Tinkle Bell
    {"OrcheHit", 55},     // Orchestra Hit
    {"Telephone", 124},   // Telephone Ring
    {"BirdTweet", 123},   // Bird Tweet
    {"OneNoteJam", 86},   // Lead 7 (fifths): a chord on one key
    {"WaterBells", 98},   // FX 3 (crystal)
    {"JungleTune", 117},  // Melodic Tom
};

bool RhythmKey(uint8_t key) {
  return (key >= 35 && key <= 51) || key == 54 || key == 56 || (key >= 60 && key <= 73) || key == 75;
}

void StartTranslation() { state = State{}; }

size_t Translate(const uint8_t* msg, size_t size, uint8_t out[3]) {
  if (size == 0 || size > 3 || msg[0] < 0x80 || msg[0] >= 0xF0) return 0;
  const uint8_t type = msg[0] & 0xF0;
  const uint8_t channel = msg[0] & 0x0F;
  if (channel < 1 || channel > 9) return 0;
  for (size_t i = 0; i < size; ++i) out[i] = msg[i];
  if (type == 0xC0) {
    if (channel == 9 || size < 2) return 0;
    state.cymbal[channel] = (msg[1] & 0x7F) == kCymbalTone;
    out[1] = kTones[msg[1] & 0x7F].gm;
    return size;
  }
  if (state.cymbal[channel] && (type == 0x80 || type == 0x90)) {
    if (size < 3) return 0;
    out[0] = static_cast<uint8_t>(type | 9);
    out[1] = kCymbalKey;
    return size;
  }
  if (state.cymbal[channel] && type == 0xA0) return 0;
  if (channel == 9 && (type == 0x80 || type == 0x90 || type == 0xA0)) {
    if (size < 2 || !RhythmKey(msg[1])) return 0;
  }
  return size;
}

}  // namespace machine::mt32gm
