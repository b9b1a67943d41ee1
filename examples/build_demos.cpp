// Writes the demo songs DEMO1.QVX and DEMO2.QVX into the folder given on the
// command line (the current folder without one).
//
// DEMO1: "Minor Drive", five patterns in A minor (Am F C G): an intro of
// drums and bass, a first and a second verse with string chords, vibraphone
// arpeggios and a flute melody, the first verse again, and an ending on a
// held A minor chord with a crash. Rhythm keys on channel 0: 36 kick, 38
// snare, 42 closed hat, 46 open hat, 49 crash. The hats swing with the delay
// effect, the drums and the melody carry accents.
//
// DEMO2: "Shuffle in C", two patterns of a twelve-bar-style shuffle on piano,
// slap bass and saxophone, with delayed off-beats for the shuffle feel.
//
// The songs are built in the song model's own records and written in the
// song file layout: the 55-byte header, then every pattern image.
#include <cstdio>
#include <cstring>

#include "model/song.h"
#include "songfile/songfile.h"

namespace {

constexpr int kMaxSongPatterns = 8;
PATTERN song[kMaxSongPatterns];
int16_t song_last = 0;  // index of the song's last pattern

constexpr uint8_t kDefault = 255;  // the channel's default velocity
constexpr uint8_t kRhythm = 0;

constexpr uint8_t kKick = 36;
constexpr uint8_t kSnare = 38;
constexpr uint8_t kClosedHat = 42;
constexpr uint8_t kOpenHat = 46;
constexpr uint8_t kCrash = 49;

void ClearSong() {
  for (PATTERN& p : song) {
    for (TRACK& t : p.track) {
      for (RECORD& r : t.row) r = {0, 255, 255, 0, 0};
      for (EFFECT& e : t.effect) e = {0, 0};
    }
  }
}

void Note(int pat, int track, int row, uint8_t note, uint8_t channel, uint8_t velocity = kDefault,
          uint8_t delay = 0) {
  RECORD& r = song[pat].track[track].row[row];
  r.note = note;
  r.channel = channel;
  r.velocity = velocity;
  r.effect = delay != 0 ? kEffectDelay : 0;
  r.effect_value = delay;
}

void Off(int pat, int track, int row) { song[pat].track[track].row[row] = {kNoteOff, 255, 255, 0, 0}; }

// One row-and-note pair of a phrase; note 0 ends the phrase, kNoteOff is a
// note-off.
struct Step {
  uint8_t row;
  uint8_t note;
  uint8_t velocity;
};

void Phrase(int pat, int track, int bar, uint8_t channel, const Step* steps) {
  for (; steps->note != 0; ++steps) {
    const int row = bar * 16 + steps->row;
    if (steps->note == kNoteOff) {
      Off(pat, track, row);
    } else {
      Note(pat, track, row, steps->note, channel, steps->velocity);
    }
  }
}

// Writes the song state and patterns 0 to song_last as a song file.
int WriteFile(const char* dir, const char* name) {
  char path[1024];
  std::snprintf(path, sizeof path, "%s/%s", dir, name);
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "build_demos: cannot create %s\n", path);
    return 0;
  }
  uint8_t header[kSongHeaderSize];
  // Opened at row 0, track 0 of pattern 0.
  PutSongHeader(header, song_last, 0, 0, act_effect_track, 0);
  int ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
  for (int i = 0; ok && i <= song_last; ++i) {
    ok = std::fwrite(&song[i], 1, sizeof song[i], f) == sizeof song[i];
  }
  if (std::fclose(f) != 0) ok = 0;
  if (!ok) std::fprintf(stderr, "build_demos: cannot write %s\n", path);
  return ok;
}

void SetTables(const uint8_t (&ins)[9], const uint8_t (&vel)[9]) {
  std::memcpy(instruments, ins, sizeof instruments);
  std::memcpy(velocities, vel, sizeof velocities);
}

// ---- DEMO1 ------------------------------------------------------------------

// Tracks of DEMO1.
enum { kTKick, kTSnare, kTHat, kTBass, kTChord1, kTChord2, kTChord3, kTMelody, kTArp, kTCrash };

constexpr uint8_t kBass1 = 1, kStrings1 = 2, kVibe1 = 3, kFlute1 = 4;

// Chords of the progression: bass root and three chord tones.
struct Chord {
  uint8_t root;
  uint8_t tone[3];
};
const Chord kAm = {45, {57, 60, 64}};
const Chord kF = {41, {57, 60, 65}};
const Chord kC = {48, {55, 60, 64}};
const Chord kG = {43, {55, 59, 62}};

// A bar of drums: kick on 1 and 3 (and a push before 3 on `fill` bars),
// snare on 2 and 4, eighth hats with the off-beats swung late and soft.
void DrumBar(int pat, int bar, bool fill) {
  const int r = bar * 16;
  Note(pat, kTKick, r + 0, kKick, kRhythm, 110);
  Note(pat, kTKick, r + 8, kKick, kRhythm, 100);
  if (fill) Note(pat, kTKick, r + 6, kKick, kRhythm, 80);
  Note(pat, kTSnare, r + 4, kSnare, kRhythm, 105);
  Note(pat, kTSnare, r + 12, kSnare, kRhythm, 110);
  if (fill) Note(pat, kTSnare, r + 15, kSnare, kRhythm, 60, 20);  // a late ghost note
  for (int i = 0; i < 16; i += 2) {
    const bool downbeat = i % 4 == 0;
    Note(pat, kTHat, r + i, kClosedHat, kRhythm, downbeat ? 90 : 55, downbeat ? 0 : 8);
  }
  if (fill) Note(pat, kTHat, r + 14, kOpenHat, kRhythm, 80, 8);
}

// Eighth-note bass on the root with an octave jump on the off-beat of 2 and 4.
void BassBar(int pat, int bar, const Chord& c) {
  const int r = bar * 16;
  for (int i = 0; i < 16; i += 2) {
    const bool jump = i == 6 || i == 14;
    const uint8_t note = static_cast<uint8_t>(jump ? c.root + 12 : c.root);
    Note(pat, kTBass, r + i, note, kBass1, i % 8 == 0 ? 110 : kDefault);
  }
}

void ChordBar(int pat, int bar, const Chord& c) {
  const int r = bar * 16;
  Note(pat, kTChord1, r, c.tone[0], kStrings1);
  Note(pat, kTChord2, r, c.tone[1], kStrings1);
  Note(pat, kTChord3, r, c.tone[2], kStrings1);
}

// Sixteenth arpeggio an octave above the chord, up and down.
void ArpBar(int pat, int bar, const Chord& c) {
  static const int order[8] = {0, 1, 2, 1, 0, 1, 2, 1};
  const int r = bar * 16;
  for (int i = 0; i < 16; i += 2) {
    const auto note = static_cast<uint8_t>(c.tone[order[i / 2]] + 12);
    Note(pat, kTArp, r + i, note, kVibe1, i == 0 ? 90 : kDefault);
  }
}

const Step kMelodyA[4][8] = {
    {{0, 76, 110}, {6, 74, 90}, {8, 72, 100}, {12, 69, 95}, {0, 0, 0}},
    {{0, 72, 105}, {4, 69, 85}, {6, 72, 90}, {8, 74, 100}, {14, kNoteOff, 0}, {0, 0, 0}},
    {{0, 76, 110}, {4, 79, 100}, {8, 76, 95}, {10, 74, 85}, {12, 72, 90}, {0, 0, 0}},
    {{0, 74, 105}, {4, 71, 90}, {8, 74, 100}, {14, kNoteOff, 0}, {0, 0, 0}},
};
const Step kMelodyB[4][8] = {
    {{0, 81, 115}, {4, 79, 95}, {6, 76, 90}, {8, 79, 100}, {12, 81, 105}, {0, 0, 0}},
    {{0, 84, 120}, {4, 81, 95}, {8, 79, 100}, {12, 77, 90}, {0, 0, 0}},
    {{0, 76, 105}, {2, 79, 90}, {4, 84, 115}, {8, 83, 100}, {12, 79, 95}, {0, 0, 0}},
    {{0, 74, 100}, {4, 79, 95}, {8, 83, 110}, {10, 86, 120}, {14, kNoteOff, 0}, {0, 0, 0}},
};

void BuildDemo1() {
  ClearSong();
  song_last = 4;
  speed = 60;  // 0.12 s per row: sixteenth notes at 125 beats per minute
  SetTables({128, 66, 49, 97, 72, 41, 3, 110, 122}, {100, 95, 70, 70, 100, 64, 64, 64, 64});
  const Chord* progression[4] = {&kAm, &kF, &kC, &kG};

  // Pattern 0: intro, drums and bass, the strings come in for the last two
  // bars.
  for (int bar = 0; bar < 4; ++bar) {
    DrumBar(0, bar, bar == 3);
    BassBar(0, bar, *progression[bar]);
    if (bar >= 2) ChordBar(0, bar, *progression[bar]);
  }
  // Patterns 1 and 2: the verses; pattern 3 repeats pattern 1.
  for (int pat = 1; pat <= 2; ++pat) {
    for (int bar = 0; bar < 4; ++bar) {
      DrumBar(pat, bar, bar == 3);
      BassBar(pat, bar, *progression[bar]);
      ChordBar(pat, bar, *progression[bar]);
      if (pat == 2) ArpBar(pat, bar, *progression[bar]);
      Phrase(pat, kTMelody, bar, kFlute1, pat == 1 ? kMelodyA[bar] : kMelodyB[bar]);
    }
    Note(pat, kTCrash, 0, kCrash, kRhythm, 100);
  }
  song[3] = song[1];
  // Pattern 4: the ending. Am F G, then a held A minor with a crash; all
  // voices stop at row 56 and the last bar rings out into silence.
  const Chord* ending[3] = {&kAm, &kF, &kG};
  for (int bar = 0; bar < 3; ++bar) {
    DrumBar(4, bar, bar == 2);
    BassBar(4, bar, *ending[bar]);
    ChordBar(4, bar, *ending[bar]);
  }
  Phrase(4, kTMelody, 0, kFlute1, kMelodyA[0]);
  Phrase(4, kTMelody, 1, kFlute1, kMelodyA[1]);
  Note(4, kTMelody, 32, 74, kFlute1, 100);
  Note(4, kTMelody, 40, 76, kFlute1, 105, 15);
  Note(4, kTKick, 48, kKick, kRhythm, 120);
  Note(4, kTCrash, 48, kCrash, kRhythm, 120);
  Note(4, kTBass, 48, 33, kBass1, 115);
  ChordBar(4, 3, kAm);
  Note(4, kTMelody, 48, 81, kFlute1, 110);
  static const int held[5] = {kTBass, kTChord1, kTChord2, kTChord3, kTMelody};
  for (int t : held) Off(4, t, 56);
}

// ---- DEMO2 ------------------------------------------------------------------

enum { kT2Kick, kT2Snare, kT2Hat, kT2Bass, kT2Piano1, kT2Piano2, kT2Piano3, kT2Sax };
constexpr uint8_t kSlap = 1, kPiano = 2, kSax = 3;

// Shuffle: every beat is a long-short pair, the short note delayed into the
// last third of the beat (a beat is four rows of 40 ticks).
constexpr uint8_t kShuffleDelay = 26;

void BuildDemo2() {
  ClearSong();
  song_last = 1;
  speed = 40;  // 0.08 s per row, four rows per beat: 187 beats per minute, shuffled
  SetTables({128, 68, 0, 78, 78, 41, 3, 110, 122}, {100, 100, 80, 105, 64, 64, 64, 64, 64});
  // One chord root per bar for eight bars: C C F C G F C G.
  const uint8_t roots[8] = {36, 36, 41, 36, 43, 41, 36, 43};
  for (int pat = 0; pat <= 1; ++pat) {
    for (int bar = 0; bar < 4; ++bar) {
      const int r = bar * 16;
      const uint8_t root = roots[pat * 4 + bar];
      for (int beat = 0; beat < 4; ++beat) {
        const int b = r + beat * 4;
        Note(pat, beat % 2 == 0 ? kT2Kick : kT2Snare, b, beat % 2 == 0 ? kKick : kSnare, kRhythm,
             beat == 0 ? 115 : 100);
        Note(pat, kT2Hat, b, kClosedHat, kRhythm, 85);
        Note(pat, kT2Hat, b + 2, kClosedHat, kRhythm, 50, kShuffleDelay);
        // Walking bass: root, third, fifth, sixth.
        static const uint8_t walk[4] = {0, 4, 7, 9};
        Note(pat, kT2Bass, b, static_cast<uint8_t>(root + walk[beat]), kSlap,
             beat == 0 ? 115 : kDefault);
        // Piano comping on the shuffled off-beat of 2 and 4 (root, third and
        // seventh two octaves up), held to the next beat.
        if (beat % 2 == 1) {
          Note(pat, kT2Piano1, b + 2, static_cast<uint8_t>(root + 24), kPiano, 85, kShuffleDelay);
          Note(pat, kT2Piano2, b + 2, static_cast<uint8_t>(root + 28), kPiano, 80, kShuffleDelay);
          Note(pat, kT2Piano3, b + 2, static_cast<uint8_t>(root + 34), kPiano, 80, kShuffleDelay);
          if (b + 4 < kRows) {
            Off(pat, kT2Piano1, b + 4);
            Off(pat, kT2Piano2, b + 4);
            Off(pat, kT2Piano3, b + 4);
          }
        }
      }
    }
  }
  // The saxophone riff, in the C blues scale, answered in the second
  // pattern and ended on the tonic.
  static const Step riff[4][8] = {
      {{0, 72, 110}, {4, 75, 95}, {6, 76, 100}, {8, 79, 110}, {12, kNoteOff, 0}, {0, 0, 0}},
      {{2, 79, 90}, {4, 76, 100}, {8, 75, 95}, {10, 72, 105}, {14, kNoteOff, 0}, {0, 0, 0}},
      {{0, 77, 110}, {4, 80, 95}, {6, 81, 105}, {8, 84, 115}, {12, kNoteOff, 0}, {0, 0, 0}},
      {{0, 84, 100}, {4, 81, 95}, {8, 79, 100}, {12, 76, 90}, {0, 0, 0}},
  };
  static const Step answer[4][8] = {
      {{0, 79, 115}, {4, 82, 100}, {6, 83, 105}, {8, 86, 115}, {14, kNoteOff, 0}, {0, 0, 0}},
      {{0, 84, 105}, {4, 81, 95}, {8, 77, 100}, {12, kNoteOff, 0}, {0, 0, 0}},
      {{0, 76, 110}, {4, 75, 95}, {8, 72, 110}, {0, 0, 0}},
      {{0, 74, 100}, {4, 71, 95}, {8, 72, 115}, {14, kNoteOff, 0}, {0, 0, 0}},
  };
  for (int bar = 0; bar < 4; ++bar) {
    Phrase(0, kT2Sax, bar, kSax, riff[bar]);
    Phrase(1, kT2Sax, bar, kSax, answer[bar]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir = argc > 1 ? argv[1] : ".";
  BuildDemo1();
  if (!WriteFile(dir, "DEMO1.QVX")) return 1;
  BuildDemo2();
  if (!WriteFile(dir, "DEMO2.QVX")) return 1;
  return 0;
}
