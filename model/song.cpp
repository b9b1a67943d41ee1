// Song data model: globals with their initial values and the name tables.
#include "model/song.h"

// Static storage starts as all zeros, which is not an empty pattern: channel 0 means rhythm and
// velocity 0 is a real value. ClearPattern writes the 255 markers.
PATTERN pattern;
PATTERN selection_pattern;
// 12 tracks of 64 * 5 cell bytes plus 64 * 2 lane bytes: 12 * 448 = 5376. LoadSlot and StoreSlot
// move this many bytes, so it must equal sizeof(PATTERN) and fit in kSlotSize.
const int16_t pattern_size = 5376;

int16_t num_patterns = 0;
int16_t speed = 50;
// Entry 0 is no MIDI program, since data bytes end at 127; 128 selects the last name in mt32ins.
uint8_t instruments[9] = {128, 69, 48, 95, 78, 41, 3, 110, 122};
uint8_t velocities[9] = {64, 64, 64, 64, 64, 64, 64, 64, 64};

int16_t act_pattern = 0;
int16_t act_row = 0;
int16_t act_track = 0;
int16_t act_x = 2;
int16_t act_y = 4;
int16_t act_column = 0;
int16_t act_effect_track = 1;
int16_t act_octave = 3;
int16_t act_channel = 1;
int16_t quit = 0;
uint8_t note_on = 0;
uint8_t note_on_chan = 0;
int16_t note_on_time = 0;
SELECTION_BLOCK selection = {0, 0, 0, 0, 0};
SELECTION_BLOCK sel_made = {0, 0, 0, 0, 0};

const char notes[12][3] = {"C ", "C#", "D ", "D#", "E ", "F ", "F#", "G ", "G#", "A ", "A#", "B "};

// MT-32 preset tone names by program number; 128 is the rhythm part.
const char mt32ins[129][9] = {
    "AcPiano1", "AcPiano2", "AcPiano3", "ElPiano1", "ElPiano2", "ElPiano3",
    "ElPiano4", "Hnkytonk", "ElecOrg1", "ElecOrg2", "ElecOrg3", "ElecOrg4",
    "PipeOrg1", "PipeOrg2", "PipeOrg3", "Accrdion", "Harpsi 1", "Harpsi 2",
    "Harpsi 3", "Clavi 1 ", "Clavi 2 ", "Clavi 3 ", "Celesta1", "Celesta2",
    "SynBras1", "SynBras2", "SynBras3", "SynBras4", "SynBass1", "SynBass2",
    "SynBass3", "SynBass4", "Fantasy ", "HarmoPan", "Chorale ", "Glasses ",
    "Soundtrk", "Atmosphr", "WarmBell", "FunnyVox", "EchoBell", "Ice Rain",
    "Oboe2001", "EchoPan ", "Dr. Solo", "SchlDaze", "Bellsngr", "SqreWave",
    "StrSect1", "StrSect2", "StrSect3", "Pizzicto", "Violin 1", "Violin 2",
    "Cello 1 ", "Cello 2 ", "Contbass", "Harp 1  ", "Harp 2  ", "Guitar 1",
    "Guitar 2", "ElecGtr1", "ElecGtr2", "Sitar   ", "AcouBas1", "AcouBas2",
    "ElecBas1", "ElecBas2", "SlapBas1", "SlapBas2", "Fretles1", "Fretles2",
    "Flute 1 ", "Flute 2 ", "Piccolo1", "Piccolo2", "Recorder", "PanPipes",
    "Sax 1   ", "Sax 2   ", "Sax 3   ", "Sax 4   ", "Clarint1", "Clarint2",
    "Oboe    ", "EnglHorn", "Bassoon ", "Harmnica", "Trumpet1", "Trumpet2",
    "Trmbone1", "Trmbone2", "Fr Horn1", "Fr Horn2", "Tuba    ", "BrsSect1",
    "BrsSect2", "Vibe 1  ", "Vibe 2  ", "SyMallet", "Windbell", "Glock   ",
    "TubeBell", "Xylophon", "Marimba ", "Koto    ", "Sho     ", "Shakhchi",
    "Whistle1", "Whistle2", "BottleBl", "BrthPipe", "Timpani ", "MelodTom",
    "DeepSnar", "ElecPer1", "ElecPer2", "Taiko   ", "TaikoRim", "Cymbal  ",
    "Castanet", "Triangle", "OrcheHit", "Telephon", "BirdTwt ", "1NoteJam",
    "WaterBel", "JungleTn", "<Rhytm> ",
};

// A track is 12 screen columns wide, and the integer division drops the position inside it:
// act_track 6 with act_x 72 gives 6 + 70 / 12 = 11, the last track.
int CursorTrack() { return act_track + (act_x - 2) / 12; }
int CursorRow() { return act_row + act_y - 4; }
