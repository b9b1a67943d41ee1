// The built-in synthesizer: the MT-32 to General MIDI tables and translation,
// and what the synthesizer renders, measured on the WAV files it writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/mt32_gm.h"
#include "platform/audio/synth.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using machine::mt32gm::kTones;

// ---- Tables ----------------------------------------------------------------

TEST(Mt32Gm, EveryToneHasANameAndAProgram) {
  for (int i = 0; i < 128; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(kTones[i].name, nullptr);
    EXPECT_GT(std::strlen(kTones[i].name), 0u);
    EXPECT_LT(kTones[i].gm, 128);
    for (int j = 0; j < i; ++j) EXPECT_STRNE(kTones[i].name, kTones[j].name);
  }
  EXPECT_STREQ(kTones[0].name, "AcouPiano1");
  EXPECT_STREQ(kTones[127].name, "JungleTune");
}

// Tones whose name says what they are land in that General MIDI family: a
// table shifted by one entry, or two entries swapped across families, fails.
TEST(Mt32Gm, NamedInstrumentsLandInTheirFamily) {
  const struct {
    const char* word;
    int low, high;  // GM programs of the family
  } families[] = {
      {"Piano", 0, 7},     {"Honkytonk", 0, 7},  {"Harpsi", 6, 6},      {"Clavi", 7, 7},
      {"Org", 16, 23},     {"Accordion", 21, 21}, {"Guitar", 24, 31},   {"Gtr", 24, 31},
      {"Bass", 32, 39},    {"Fretless", 35, 35}, {"Violin", 40, 40},    {"Cello", 42, 42},
      {"Contrabass", 43, 43}, {"StrSect", 48, 51}, {"Harp", 46, 46},     {"SynBrass", 62, 63},
      {"Trumpet", 56, 56}, {"Trombone", 57, 57}, {"Tuba", 58, 58},      {"FrHorn", 60, 60},
      {"BrsSect", 61, 61}, {"Sax", 64, 67},      {"Oboe", 68, 68},      {"Clarinet", 71, 71},
      {"Flute", 72, 79},   {"Piccolo", 72, 72},  {"Vibe", 11, 11},      {"Marimba", 12, 12},
      {"Timpani", 47, 47}, {"Sitar", 104, 104},  {"Koto", 107, 107},    {"OrcheHit", 55, 55},
  };
  int matched = 0;
  for (int i = 0; i < 128; ++i) {
    for (const auto& f : families) {
      if (std::strstr(kTones[i].name, f.word) == nullptr) continue;
      if (std::strcmp(f.word, "Bass") == 0 &&
          (std::strstr(kTones[i].name, "Contrabass") || std::strstr(kTones[i].name, "Bassoon")))
        continue;
      if (std::strcmp(f.word, "Harp") == 0 && std::strstr(kTones[i].name, "Harpsi")) continue;
      ++matched;
      EXPECT_GE(kTones[i].gm, f.low) << kTones[i].name;
      EXPECT_LE(kTones[i].gm, f.high) << kTones[i].name;
    }
  }
  EXPECT_GT(matched, 70);
}

TEST(Mt32Gm, TranslatesProgramsAndRhythmKeysAndDropsWhatGmCannotPlay) {
  const struct {
    Bytes in;
    Bytes out;  // empty: dropped
  } cases[] = {
      {{0xC1, 52}, {0xC1, kTones[52].gm}},      // Violin1 on channel 2
      {{0xC8, 0}, {0xC8, kTones[0].gm}},        // channel 9
      {{0xC9, 5}, {}},                          // the rhythm part keeps the GM kit
      {{0x99, 36, 100}, {0x99, 36, 100}},       // kick: the same key
      {{0x99, 75, 90}, {0x99, 75, 90}},         // claves
      {{0x89, 36, 0}, {0x89, 36, 0}},           //
      {{0x99, 52, 100}, {}},                    // no MT-32 sound there: not GM's cymbal
      {{0x99, 80, 100}, {}},                    //
      {{0x99, 80, 0}, {}},                      // nor its note-off
      {{0x93, 80, 100}, {0x93, 80, 100}},       // a melodic part keeps every key
      {{0x90, 60, 100}, {}},                    // channel 1: the MT-32 does not listen
      {{0x9A, 60, 100}, {}},                    // channel 11 neither
      {{0xB1, 123, 0}, {0xB1, 123, 0}},         // all notes off
      {{0xE2, 0x00, 0x50}, {0xE2, 0x00, 0x50}}, // pitch bend
      {{0xF0, 0x41, 0x10, 0x16, 0xF7}, {}},     // the MT-32's own parameters
  };
  for (const auto& c : cases) {
    uint8_t out[3];
    const size_t n = machine::mt32gm::Translate(c.in.data(), c.in.size(), out);
    EXPECT_EQ(Bytes(out, out + n), c.out) << "from " << int(c.in[0]) << " " << int(c.in[1]);
  }
}

TEST(Mt32Gm, StartsWithGmSystemOnAndTheMt32BenderRange) {
  std::vector<Bytes> sent;
  machine::mt32gm::StartMessages([&](const uint8_t* m, size_t n) { sent.emplace_back(m, m + n); });
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0], (Bytes{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
  for (int c = 0; c < 16; ++c) {
    const uint8_t cc = static_cast<uint8_t>(0xB0 | c);
    bool rpn0 = false, twelve = false;
    for (const Bytes& m : sent) {
      if (m.size() == 3 && m[0] == cc && m[1] == 100 && m[2] == 0) rpn0 = true;
      if (m.size() == 3 && m[0] == cc && m[1] == 6 && rpn0) twelve = m[2] == 12;
    }
    EXPECT_TRUE(twelve) << "channel " << c;
  }
}

// ---- Renders ---------------------------------------------------------------

constexpr const char* kSoundfont = QVX_TEST_SOUNDFONT;
constexpr uint64_t kMs = 1000000;

struct Timed {
  uint64_t t_ns;
  Bytes msg;
};

// A render's samples, interleaved left and right.
struct Wav {
  std::vector<int16_t> s;
  size_t Frames() const { return s.size() / 2; }
  // RMS of frames [from, to) relative to full scale.
  double Rms(size_t from, size_t to) const {
    double sum = 0;
    to = std::min(to, Frames());
    if (to <= from) return 0;
    for (size_t i = 2 * from; i < 2 * to; ++i) sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(2 * (to - from))) / 32768.0;
  }
  // The first frame at or after `from` with a sample of magnitude `level`.
  size_t FirstSound(size_t from = 0, int level = 8) const {
    for (size_t i = 2 * from; i < s.size(); ++i)
      if (std::abs(int(s[i])) >= level) return i / 2;
    return Frames();
  }
};

Wav ReadWav(const fs::path& p) {
  Bytes b = qvxtest::ReadFile(p);
  Wav w;
  EXPECT_GE(b.size(), 44u);
  if (b.size() < 44) return w;
  auto le = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
    return v;
  };
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(le(20, 2), 1u);      // PCM
  EXPECT_EQ(le(22, 2), 2u);      // stereo
  EXPECT_EQ(le(24, 4), 48000u);  // frames per second
  EXPECT_EQ(le(34, 2), 16u);     // bits
  EXPECT_EQ(le(40, 4), b.size() - 44);
  EXPECT_EQ(le(4, 4), b.size() - 8);
  for (size_t i = 44; i + 1 < b.size(); i += 2) w.s.push_back(static_cast<int16_t>(le(i, 2)));
  return w;
}

class Render : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qvx-synth-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    machine::synth::SetSoundfont(kSoundfont);
  }
  void TearDown() override {
    machine::synth::SetGeneralMidiInput(false);
    machine::synth::SetSoundfont("");
    fs::remove_all(dir_);
  }
  // Renders `msgs` (MT-32 stream, or General MIDI with `gm`) and ends at
  // `end_ns`.
  Wav Play(const std::vector<Timed>& msgs, uint64_t end_ns, bool gm = false) {
    machine::synth::SetGeneralMidiInput(gm);
    const fs::path p = dir_ / ("r" + std::to_string(count_++) + ".wav");
    std::string error;
    EXPECT_TRUE(machine::synth::OpenWav(p.string(), &error)) << error;
    for (const Timed& m : msgs) machine::synth::Message(m.t_ns, m.msg.data(), m.msg.size());
    EXPECT_TRUE(machine::synth::Close(end_ns));
    return ReadWav(p);
  }
  fs::path dir_;
  int count_ = 0;
};

std::vector<Timed> OneNote(Bytes program, uint8_t status, uint8_t key) {
  std::vector<Timed> v;
  if (!program.empty()) v.push_back({10 * kMs, program});
  v.push_back({100 * kMs, {status, key, 100}});
  v.push_back({400 * kMs, {status, key, 0}});
  return v;
}

TEST_F(Render, AnMt32ProgramSoundsAsItsGeneralMidiProgram) {
  // Violin1, on channel 2: the same bytes as GM's program for it, and not
  // GM's program of the same number.
  const Wav mt32 = Play(OneNote({0xC1, 52}, 0x91, 67), 600 * kMs);
  const Wav gm = Play(OneNote({0xC1, kTones[52].gm}, 0x91, 67), 600 * kMs, true);
  const Wav same_number = Play(OneNote({0xC1, 52}, 0x91, 67), 600 * kMs, true);
  EXPECT_GT(mt32.Rms(0, mt32.Frames()), 0.005);
  EXPECT_EQ(mt32.s, gm.s);
  EXPECT_NE(mt32.s, same_number.s);
}

TEST_F(Render, TheRhythmPartSoundsTheGeneralMidiDrums) {
  const Wav snare = Play(OneNote({}, 0x99, 38), 600 * kMs);
  const Wav gm_snare = Play(OneNote({}, 0x99, 38), 600 * kMs, true);
  const Wav melodic = Play(OneNote({0xC1, 0}, 0x91, 38), 600 * kMs);
  const Wav empty_key = Play(OneNote({}, 0x99, 80), 600 * kMs);
  EXPECT_GT(snare.Rms(0, snare.Frames()), 0.005);
  EXPECT_EQ(snare.s, gm_snare.s);
  EXPECT_NE(snare.s, melodic.s);
  EXPECT_EQ(empty_key.Rms(0, empty_key.Frames()), 0.0);
}

TEST_F(Render, EachMessageSoundsAtTheFrameOfItsTime) {
  // 96 frames per 2 ms; FluidSynth starts a sound at its next 64-frame block.
  for (uint64_t t_us : {2000u, 10500u, 123456u, 250002u}) {
    SCOPED_TRACE(t_us);
    const Wav w = Play({{t_us * 1000, {0x99, 38, 127}}}, 500 * kMs);
    const size_t frame = t_us * 48 / 1000;
    EXPECT_EQ(w.Rms(0, frame), 0.0);
    const size_t onset = w.FirstSound();
    EXPECT_GE(onset, frame);
    EXPECT_LT(onset, frame + 96);
  }
}

TEST_F(Render, SameMessagesSameBytes) {
  std::vector<Timed> song;
  for (int i = 0; i < 40; ++i) {
    song.push_back({uint64_t(i) * 50 * kMs + 3 * kMs, {0x99, uint8_t(i % 2 ? 38 : 36), 110}});
    song.push_back({uint64_t(i) * 50 * kMs + 5 * kMs, {0x92, uint8_t(48 + i % 12), 90}});
    song.push_back({uint64_t(i) * 50 * kMs + 45 * kMs, {0x92, uint8_t(48 + i % 12), 0}});
  }
  const Wav a = Play(song, 2100 * kMs);
  const Wav b = Play(song, 2100 * kMs);
  EXPECT_GT(a.Rms(0, a.Frames()), 0.005);
  EXPECT_EQ(a.s, b.s);
}

TEST_F(Render, AtTheEndEveryNoteIsOffAndTheFileEndsInSilence) {
  // An organ chord held with the pedal down, never released by the stream.
  std::vector<Timed> held = {{1 * kMs, {0xC1, 8}},
                             {2 * kMs, {0xB1, 64, 127}},
                             {10 * kMs, {0x91, 60, 100}},
                             {10 * kMs, {0x91, 64, 100}},
                             {10 * kMs, {0x91, 67, 100}}};
  const Wav w = Play(held, 1000 * kMs);
  const size_t end = 48000;  // the machine time of the end
  ASSERT_GT(w.Frames(), end);
  EXPECT_GT(w.Rms(end - 4800, end), 0.01);          // still sounding at the end
  EXPECT_LT(w.Frames(), end + 4 * 48000);           // the release, not forever
  EXPECT_LT(w.Rms(w.Frames() - 4800, w.Frames()), 0.001);
}

TEST(Synth, SaysWhichSoundfontLoadedAndWhatIsWrongWithOne) {
  const fs::path dir = fs::temp_directory_path() / ("qvx-synth-sf-" + std::to_string(getpid()));
  fs::create_directories(dir);
  qvxtest::WriteFile(dir / "text.sf2", Bytes(1000, 'x'));
  const struct {
    std::string soundfont;
    bool opens;
    const char* says;
  } cases[] = {
      {kSoundfont, true, kSoundfont},
      {(dir / "missing.sf2").string(), false, "no soundfont at "},
      {(dir / "text.sf2").string(), false, "cannot load the soundfont "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.soundfont);
    machine::synth::SetSoundfont(c.soundfont);
    std::string error;
    const bool opened = machine::synth::OpenWav((dir / "out.wav").string(), &error);
    EXPECT_EQ(opened, c.opens);
    const std::string said = opened ? machine::synth::Description() : error;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), std::string::npos);
    if (!c.opens) {
      EXPECT_NE(said.find(c.soundfont), std::string::npos) << said;
    }
    machine::synth::Close(0);
  }
  machine::synth::SetSoundfont("");
  fs::remove_all(dir);
}


// ---- Sound card --------------------------------------------------------------

// Plays the audio thread: 64-frame callbacks from machine time `start_ns`,
// each `jitter(k)` ns late; returns the left channel.
template <class Jitter>
std::vector<float> PullBlocks(uint64_t start_ns, int blocks, Jitter&& jitter) {
  std::vector<float> left(static_cast<size_t>(blocks) * 64), right(left.size());
  for (int k = 0; k < blocks; ++k) {
    const uint64_t on_time = start_ns + uint64_t(k) * 64 * 1000000000 / 48000;
    machine::synth::Pull(on_time + jitter(k), 64, &left[size_t(k) * 64], &right[size_t(k) * 64]);
  }
  return left;
}

// A message sounds one period (64 frames) after the frame of its time, from
// the first block boundary at or after that frame (where the WAV file starts
// it too), however late the callbacks wake up.
TEST(SynthAudio, MessagesSoundOnePeriodAfterTheirTimeWhateverTheCallbacksJitter) {
  machine::synth::SetSoundfont(kSoundfont);
  const uint64_t start = 1000 * kMs;
  for (uint64_t t : {start + 5 * kMs, start + 47 * kMs + 300000, start + 93 * kMs + 900000}) {
    SCOPED_TRACE(t - start);
    auto render = [&](auto jitter) {
      std::string error;
      EXPECT_TRUE(machine::synth::OpenForPull(&error)) << error;
      const Bytes on = {0x99, 38, 127};
      machine::synth::Message(t, on.data(), on.size());
      std::vector<float> left = PullBlocks(start, 150 * 48 / 64, jitter);
      machine::synth::Close(0);
      return left;
    };
    const std::vector<float> steady = render([](int) { return uint64_t(0); });
    uint32_t seed = 12345;
    const std::vector<float> jittery = render([&](int k) -> uint64_t {
      seed = seed * 1103515245 + 12345;
      return k == 0 ? 0 : (seed >> 8) % 1200000;  // up to 1.2 ms late
    });
    EXPECT_EQ(steady, jittery);
    const size_t target = (t - start) * 48 / 1000000 + 64;
    size_t onset = 0;
    while (onset < steady.size() && std::fabs(steady[onset]) < 1e-4f) ++onset;
    EXPECT_EQ(onset / 64, (target + 63) / 64) << "onset " << onset << ", target " << target;
  }
  machine::synth::SetSoundfont("");
}

// Messages cross from the sending thread to the audio thread while it plays
// (a data race here is ThreadSanitizer's to find).
TEST(SynthAudio, MessagesReachTheAudioThreadWhileItPlays) {
  machine::synth::SetSoundfont(kSoundfont);
  std::string error;
  ASSERT_TRUE(machine::synth::OpenForPull(&error)) << error;
  const uint64_t start = 1000 * kMs;
  std::thread sender([&] {
    for (int i = 0; i < 2000; ++i) {
      const Bytes m = {uint8_t(i % 2 ? 0x81 : 0x91), uint8_t(48 + (i / 2) % 24), 100};
      machine::synth::Message(start + uint64_t(i) * 100000, m.data(), m.size());
      if (i % 50 == 0) std::this_thread::yield();
    }
  });
  const std::vector<float> left = PullBlocks(start, 400 * 48 / 64, [](int) { return uint64_t(0); });
  sender.join();
  machine::synth::Close(0);
  machine::synth::SetSoundfont("");
  double sum = 0;
  for (float x : left) sum += double(x) * x;
  EXPECT_GT(sum, 0.0);
}

}  // namespace
