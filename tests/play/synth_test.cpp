// qvxplay through the built-in synthesizer, as a process: what the demo songs
// sound like in a WAV render (measured on the samples), against a MIDI file
// recording of the same song; identical renders; silence after every way
// out; and the fallback when no audio driver opens.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "platform/audio/mt32_gm.h"
#include "platform/audio/synth.h"
#include "platform/pc/devices.h"
#include "tests/support/song_image.h"
#include "tests/support/smf.h"

namespace playtest {
namespace {

constexpr const char* kSoundfont = QVX_TEST_SOUNDFONT;
constexpr int kRate = 48000;
constexpr uint64_t kMs = 1000000;

// ---- What the tests measure ------------------------------------------------

struct Wav {
  std::vector<int16_t> s;  // left and right interleaved
  size_t Frames() const { return s.size() / 2; }
  double Rms(size_t from, size_t to) const {
    to = std::min(to, Frames());
    if (to <= from) return 0;
    double sum = 0;
    for (size_t i = 2 * from; i < 2 * to; ++i) sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(2 * (to - from))) / 32768.0;
  }
  double Rms() const { return Rms(0, Frames()); }
  // RMS of the last `ms` milliseconds.
  double RmsOfLast(int ms) const {
    const size_t n = static_cast<size_t>(ms) * kRate / 1000;
    return Rms(Frames() > n ? Frames() - n : 0, Frames());
  }
};

Wav ReadWav(const fs::path& p) {
  const Bytes b = ReadFile(p);
  Wav w;
  if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) != 0) {
    ADD_FAILURE() << p << " is no WAV file";
    return w;
  }
  for (size_t i = 44; i + 1 < b.size(); i += 2)
    w.s.push_back(static_cast<int16_t>(b[i] | b[i + 1] << 8));
  return w;
}

struct Timed {
  uint64_t t_ns;
  Bytes msg;
};

// The channel messages of a Standard MIDI File written by smf: (format 0, one
// tick = 0.1 ms), with their times.
std::vector<Timed> ReadSmf(const fs::path& p) {
  std::vector<Timed> out;
  const auto events = qvxtest::SmfEvents(ReadFile(p));
  if (events.empty()) ADD_FAILURE() << p << " is no MIDI file";
  for (const auto& [tick, bytes] : events) {
    if (bytes[0] < 0xF0) out.push_back({tick * 100000, bytes});
  }
  return out;
}

bool IsNote(const Bytes& m) { return (m[0] & 0xE0) == 0x80; }
bool IsNoteOn(const Bytes& m) { return (m[0] & 0xF0) == 0x90 && m[2] > 0; }

// The timer's due times: the tick schedule of 500 Hz (divisor 2386) begins
// at a tick of the boot's 18.2 Hz schedule. Gives every note message, sent by
// the tick, the due time of its tick (the MIDI file keeps 0.1 ms of it);
// false when no schedule fits them all.
bool PutNotesOnTheirTicks(std::vector<Timed>* msgs) {
  for (uint64_t m = 0; m < 400; ++m) {
    const uint64_t start = machine::TimerTickNs(m, 65536);
    std::vector<Timed> fitted = *msgs;
    bool fits = true;
    for (Timed& t : fitted) {
      if (!IsNote(t.msg)) continue;
      if (t.t_ns < start) {
        fits = false;
        break;
      }
      const uint64_t k = (t.t_ns - start) / 1999660;  // a tick is 1.99966 ms
      bool found = false;
      for (uint64_t j = k > 0 ? k - 1 : 0; j <= k + 1 && !found; ++j) {
        const uint64_t due = start + machine::TimerTickNs(j, 2386);
        if (due >= t.t_ns && due < t.t_ns + 100000) {
          t.t_ns = due;
          found = true;
        }
      }
      if (!found) {
        fits = false;
        break;
      }
    }
    if (fits) {
      *msgs = fitted;
      return true;
    }
  }
  return false;
}

// Renders `msgs` with the synthesizer directly, as wav: does (with `gm`, a
// General MIDI stream: nothing translated).
Wav RenderDirectly(const std::vector<Timed>& msgs, uint64_t end_ns, const fs::path& p, bool gm = false) {
  machine::synth::SetSoundfont(kSoundfont);
  machine::synth::SetGeneralMidiInput(gm);
  std::string error;
  EXPECT_TRUE(machine::synth::OpenWav(p.string(), &error)) << error;
  for (const Timed& m : msgs) machine::synth::Message(m.t_ns, m.msg.data(), m.msg.size());
  machine::synth::Close(end_ns);
  machine::synth::SetSoundfont("");
  machine::synth::SetGeneralMidiInput(false);
  return ReadWav(p);
}

// ---- Running qvxplay ---------------------------------------------------------

class SynthPlayer : public InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    program_ = fs::path(QVX_BIN_DIR) / "qvxplay";
    if (!fs::exists(program_)) GTEST_SKIP() << "qvxplay not built";
    ASSERT_TRUE(fs::exists(kSoundfont)) << "the test soundfont " << kSoundfont << " is not installed";
    const Bytes cfg = {0x30, 0x03};
    WriteFile("qvxtrack.cfg", cfg);
  }

  // Starts qvxplay with `args`; standard input from a pipe (written with
  // Key()) or /dev/null, output and errors to out.txt and err.txt; `env` is
  // added to the environment.
  pid_t Start(const std::vector<std::string>& args, bool key_pipe = false,
              const std::vector<std::string>& env = {}, bool test_soundfont = true,
              const std::vector<std::string>& wrapper = {}) {
    std::vector<std::string> all = wrapper;
    all.push_back(program_.string());
    if (test_soundfont) all.push_back(std::string("--soundfont=") + kSoundfont);
    all.insert(all.end(), args.begin(), args.end());
    int pipe_fds[2] = {-1, -1};
    if (key_pipe && pipe(pipe_fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
      const int in = key_pipe ? pipe_fds[0] : open("/dev/null", O_RDONLY);
      const int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      if (key_pipe) close(pipe_fds[1]);
      setsid();
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv;
      for (std::string& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    if (key_pipe) {
      close(pipe_fds[0]);
      key_fd_ = pipe_fds[1];
    }
    return pid;
  }
  void Key() {
    ASSERT_EQ(write(key_fd_, "x", 1), 1);
  }
  void TearDown() override {
    if (key_fd_ >= 0) close(key_fd_);
    InTempDir::TearDown();
  }
  static int Wait(pid_t pid) {
    for (int i = 0; i < 6000; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  int Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    return Wait(Start(args, false, env));
  }
  // Runs qvxplay under `wrapper` (strace with its options; LeakSanitizer,
  // where it is built in, does not work under ptrace).
  int RunUnder(const std::vector<std::string>& wrapper, const std::vector<std::string>& args) {
    return Wait(Start(args, false, {"LSAN_OPTIONS=detect_leaks=0"}, true, wrapper));
  }
  void CopyDemo(const char* name) {
    fs::copy_file(fs::path(QVX_EXAMPLES_DIR) / name, name, fs::copy_options::overwrite_existing);
  }

  fs::path program_;
  int key_fd_ = -1;
};

// The first frame where `a` and `b` differ before `frames` (`frames` when
// they do not).
size_t FirstDifference(const Wav& a, const Wav& b, size_t frames) {
  for (size_t i = 0; i < 2 * frames; ++i)
    if (i >= a.s.size() || i >= b.s.size() || a.s[i] != b.s[i]) return i / 2;
  return frames;
}

// The frames to compare of a render and one made from its recording: up to
// the all-notes-off at the end, which the program sends between ticks (its
// recorded time is 0.1 ms coarse, which may move it a block).
size_t ComparedFrames(const std::vector<Timed>& recorded, const Wav& wav) {
  size_t last_note = recorded.size();
  while (last_note > 0 && !IsNote(recorded[last_note - 1].msg)) --last_note;
  if (last_note == recorded.size()) return wav.Frames();
  return recorded[last_note].t_ns * kRate / 1000000000 - 64;
}

// Every demo song, rendered on the fast clock, against a MIDI file recording
// of it: sound, silence before the first note, and every note where the
// recording has it. The render must equal one made straight from the
// recording's messages at their ticks' times: then each note starts on the
// frame of its tick (within FluidSynth's 64-frame block, the same in both),
// so within one tick of its recorded time.
TEST_F(SynthPlayer, DemoSongsSoundWhereTheirMidiRecordingPutsTheNotes) {
  for (const char* song : {"DEMO1.QVX", "DEMO2.QVX"}) {
    SCOPED_TRACE(song);
    CopyDemo(song);
    ASSERT_EQ(Run({"--clock=fast", "--midi-out=wav:song.wav", song}), 0) << ReadText("err.txt");
    EXPECT_NE(ReadText("err.txt").find("MIDI output: the built-in synthesizer into song.wav"), std::string::npos)
        << ReadText("err.txt");
    ASSERT_EQ(Run({"--clock=fast", "--midi-out=smf:song.mid", song}), 0) << ReadText("err.txt");
    const Wav wav = ReadWav("song.wav");
    std::vector<Timed> recorded = ReadSmf("song.mid");
    ASSERT_TRUE(PutNotesOnTheirTicks(&recorded)) << "notes off the 500 Hz tick grid";

    size_t first_note = 0;
    while (first_note < recorded.size() && !IsNoteOn(recorded[first_note].msg)) ++first_note;
    ASSERT_LT(first_note, recorded.size());
    const size_t first_frame = recorded[first_note].t_ns * kRate / 1000000000;
    EXPECT_GT(wav.Rms(), 0.02);
    EXPECT_EQ(wav.Rms(0, first_frame), 0.0) << "sound before the first note";
    EXPECT_GT(wav.Rms(first_frame, first_frame + 2400), 0.0) << "no sound in the first note's 50 ms";

    const size_t compared = ComparedFrames(recorded, wav);
    ASSERT_GT(compared, first_frame);
    const Wav direct = RenderDirectly(recorded, recorded.back().t_ns + 500 * kMs, "direct.wav");
    const size_t differ = FirstDifference(wav, direct, compared);
    EXPECT_EQ(differ, compared) << "the render departs from the recording at " << double(differ) * 1000.0 / kRate << " ms";
  }
}

// A one-channel song on the MT-32's Violin1: its render is the render of
// the recorded stream with General MIDI's program for that tone, and not
// with the MT-32's program number taken as a General MIDI one.
TEST_F(SynthPlayer, AnMt32ProgramInASongSoundsAsItsGeneralMidiProgram) {
  SongImage song;
  song.speed = 20;
  song.instruments[1] = 52;  // Violin1
  const uint8_t keys[] = {60, 64, 67, 72};
  for (int i = 0; i < 4; ++i) {
    song.patterns[0].track[0].row[i * 8] = {keys[i], 1, 100, 0, 0};
    song.patterns[0].track[0].row[i * 8 + 6] = {128, 255, 255, 0, 0};
  }
  WriteFile("ONE.QVX", song.Image());
  ASSERT_EQ(Run({"--clock=fast", "--midi-out=wav:one.wav", "ONE.QVX"}), 0) << ReadText("err.txt");
  ASSERT_EQ(Run({"--clock=fast", "--midi-out=smf:one.mid", "ONE.QVX"}), 0) << ReadText("err.txt");
  const Wav wav = ReadWav("one.wav");
  std::vector<Timed> recorded = ReadSmf("one.mid");
  ASSERT_TRUE(PutNotesOnTheirTicks(&recorded));
  std::vector<Timed> gm, numbers_as_gm;
  bool violin = false;
  for (const Timed& m : recorded) {
    const uint8_t channel = m.msg[0] & 0x0F;
    if (channel < 1 || channel > 9 || (channel == 9 && (m.msg[0] & 0xF0) == 0xC0)) continue;
    numbers_as_gm.push_back(m);
    gm.push_back(m);
    if ((m.msg[0] & 0xF0) == 0xC0) {
      gm.back().msg[1] = machine::mt32gm::kTones[m.msg[1]].gm;
      violin |= m.msg[0] == 0xC1 && m.msg[1] == 52;
    }
  }
  ASSERT_TRUE(violin) << "no program change to Violin1 on channel 2";
  const size_t compared = ComparedFrames(recorded, wav);
  EXPECT_GT(wav.Rms(0, compared), 0.005);
  const uint64_t end = recorded.back().t_ns + 500 * kMs;
  EXPECT_EQ(FirstDifference(wav, RenderDirectly(gm, end, "gm.wav", true), compared), compared);
  EXPECT_LT(FirstDifference(wav, RenderDirectly(numbers_as_gm, end, "numbers.wav", true), compared), compared);
}

TEST_F(SynthPlayer, TheSameSongRendersTheSameBytes) {
  CopyDemo("DEMO2.QVX");
  ASSERT_EQ(Run({"--clock=fast", "--midi-out=wav:a.wav", "DEMO2.QVX"}), 0) << ReadText("err.txt");
  ASSERT_EQ(Run({"--clock=fast", "--midi-out=wav:b.wav", "DEMO2.QVX"}), 0) << ReadText("err.txt");
  const Bytes a = ReadFile("a.wav");
  EXPECT_GT(a.size(), 48000u * 4);
  EXPECT_TRUE(a == ReadFile("b.wav"));
}

// A song stopped while notes sound (a key, a signal) or played to its end:
// in the last 100 ms of the render no voice sounds. The song sounds from its
// first row on, and is stopped once its status line has reached row 4.
TEST_F(SynthPlayer, NoVoiceSoundsAtTheEndOfAStoppedSong) {
  SongImage song;  // 3.2 s: notes on two channels every fourth row
  song.speed = 25;
  for (int row = 0; row < 64; row += 4) {
    song.patterns[0].track[0].row[row] = {60, 1, 100, 0, 0};
    song.patterns[0].track[1].row[row] = {64, 2, 100, 0, 0};
  }
  WriteFile("SOUNDS.QVX", song.Image());
  const struct {
    const char* way;
    int sig;  // 0: a key
    int status;
  } ways[] = {{"key", 0, 0}, {"SIGTERM", SIGTERM, 128 + SIGTERM}, {"SIGINT", SIGINT, 128 + SIGINT},
              {"SIGHUP", SIGHUP, 128 + SIGHUP}};
  for (const auto& w : ways) {
    SCOPED_TRACE(w.way);
    fs::remove("out.txt");  // not the last run's
    const pid_t pid = Start({"--midi-out=wav:stopped.wav", "SOUNDS.QVX"}, w.sig == 0);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ReadText("out.txt").find("Line:  4 of 64") == std::string::npos &&
           std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_NE(ReadText("out.txt").find("Line:  4 of 64"), std::string::npos) << ReadText("out.txt");
    if (w.sig == 0) {
      Key();
    } else {
      kill(pid, w.sig);
    }
    EXPECT_EQ(Wait(pid), w.status) << ReadText("err.txt");
    if (key_fd_ >= 0) close(key_fd_);
    key_fd_ = -1;
    const Wav wav = ReadWav("stopped.wav");
    double loudest = 0;  // of its 100 ms pieces
    for (size_t at = 0; at < wav.Frames(); at += kRate / 10) loudest = std::max(loudest, wav.Rms(at, at + kRate / 10));
    EXPECT_GT(loudest, 0.01) << "nothing sounded before the stop";
    EXPECT_LT(wav.RmsOfLast(100), 0.001);
  }
  ASSERT_EQ(Run({"--clock=fast", "--midi-out=wav:end.wav", "SOUNDS.QVX"}), 0);
  EXPECT_LT(ReadWav("end.wav").RmsOfLast(100), 0.001);
}

// No sound system: no server for pulseaudio, no ALSA devices (and no
// sequencer), no SDL audio driver, no JACK server.
const std::vector<std::string> kNoAudio = {
    "PULSE_SERVER=unix:/nonexistent/qvx-no-pulse", "ALSA_CONFIG_PATH=/dev/null", "SDL_AUDIODRIVER=qvx-none",
    "JACK_DEFAULT_SERVER=qvx-no-jack-server", "PIPEWIRE_REMOTE=qvx-no-pipewire"};

TEST_F(SynthPlayer, WithoutAnAudioDriverSynthFailsInOneLineAndAutoDiscards) {
  CopyDemo("DEMO2.QVX");
  EXPECT_EQ(Run({"--midi-out=synth", "DEMO2.QVX"}, kNoAudio), 1);
  const std::string err = ReadText("err.txt");
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(err.rfind("qvxplay: no audio output for the built-in synthesizer (pulseaudio: ", 0), 0u) << err;
  for (const char* driver : {"alsa: ", "sdl2: ", "jack: "}) EXPECT_NE(err.find(driver), std::string::npos) << err;
  EXPECT_EQ(ReadText("out.txt"), "") << "the song started";

  SongImage short_song;  // 64 rows of 2 ms on the real clock
  short_song.speed = 1;
  short_song.patterns[0].track[0].row[0] = {60, 1, 100, 0, 0};
  WriteFile("SHORT.QVX", short_song.Image());
  EXPECT_EQ(Run({"SHORT.QVX"}, kNoAudio), 0);
  const std::string auto_err = ReadText("err.txt");
  EXPECT_NE(auto_err.find("no audio output for the built-in synthesizer"), std::string::npos) << auto_err;
  const std::string discarded = "the MIDI output was discarded; --midi-out=wav:PATH";
  const size_t said = auto_err.find(discarded);
  EXPECT_NE(said, std::string::npos) << auto_err;
  EXPECT_EQ(auto_err.find(discarded, said + 1), std::string::npos) << "said twice: " << auto_err;
  EXPECT_NE(ReadText("out.txt").find("Song finished"), std::string::npos);

  EXPECT_EQ(Run({"--clock=fast", "--midi-out=synth", "SHORT.QVX"}), 1);
  EXPECT_NE(ReadText("err.txt").find("--midi-out=synth plays in real time, not on the fast clock"), std::string::npos);

  EXPECT_EQ(Run({"--list-midi"}, kNoAudio), 0);
  const std::string list = ReadText("out.txt");
  EXPECT_NE(list.find("no audio output for the built-in synthesizer"), std::string::npos) << list;
  EXPECT_NE(list.find("--midi-out=auto would discard the MIDI output"), std::string::npos) << list;
}

// ---- The WAV file on a slow or full disk, and damaged soundfonts ------------

// A song of `patterns` patterns at speed 50 (6.4 s each) with a chord on
// every fourth row: audio that fills the writer's ring many times over.
void WriteLongSong(const char* name, int patterns) {
  SongImage song;
  song.last = static_cast<int16_t>(patterns - 1);
  song.patterns.assign(static_cast<size_t>(patterns), EmptyPattern());
  for (PATTERN& p : song.patterns)
    for (int row = 0; row < 64; row += 4) p.track[0].row[row] = {uint8_t(48 + row % 12), 1, 100, 0, 0};
  WriteFile(name, song.Image());
}

bool HaveStrace() { return system("strace -V >/dev/null 2>&1") == 0; }

// The writes of the file delayed by 2 s each (strace's fault injection):
// the render waits for the writer, so the export is whole and succeeds.
TEST_F(SynthPlayer, ASlowDiskMakesTheExportWaitAndLosesNoAudio) {
  if (!HaveStrace()) GTEST_SKIP() << "no strace";
  WriteLongSong("LONG.QVX", 24);  // 153.6 s: 29 MB, nearly twice the ring
  ASSERT_EQ(Run({"--export=fast.wav", "LONG.QVX"}), 0) << ReadText("err.txt");
  const Bytes whole = ReadFile("fast.wav");
  const std::vector<std::string> strace = {"strace", "-f", "-qq", "-o", "/dev/null",
                                           "-e", "trace=pwrite64", "-e", "inject=pwrite64:delay_exit=2000000:when=2+"};
  ASSERT_EQ(RunUnder(strace, {"--export=slow.wav", "LONG.QVX"}), 0) << ReadText("err.txt") << ReadText("out.txt");
  EXPECT_EQ(ReadText("out.txt").find("misses"), std::string::npos) << ReadText("out.txt");
  EXPECT_TRUE(ReadFile("slow.wav") == whole) << "the slow disk's file differs from the render";
}

// Every write of audio fails with ENOSPC: the export fails with status 1,
// says why in one line, stops rendering (no write after the failed one but
// the header's) and leaves the old file as it was.
TEST_F(SynthPlayer, AFullDiskFailsTheExportAtTheFirstFailedWrite) {
  if (!HaveStrace()) GTEST_SKIP() << "no strace";
  WriteLongSong("LONG.QVX", 24);
  WriteFile("old.wav", Bytes{'o', 'l', 'd'});
  const std::vector<std::string> strace = {"strace", "-f", "-qq", "-o", "writes.txt", "-e", "trace=pwrite64",
                                           "-e", "inject=pwrite64:error=ENOSPC:when=2+"};
  EXPECT_EQ(RunUnder(strace, {"--export=old.wav", "LONG.QVX"}), 1);
  const std::string said = ReadText("out.txt") + ReadText("err.txt");
  EXPECT_NE(said.find("No space left on device"), std::string::npos) << said;
  EXPECT_TRUE(ReadFile("old.wav") == (Bytes{'o', 'l', 'd'}));
  const std::string writes = ReadText("writes.txt");
  int failed = 0, after = 0;
  for (size_t at = 0; (at = writes.find("pwrite64(", at)) != std::string::npos; ++at) {
    const size_t end = writes.find('\n', at);
    const std::string line = writes.substr(at, end - at);
    if (line.find(", 0) = ") != std::string::npos) continue;  // the header's
    if (failed > 0) ++after;
    if (line.find("ENOSPC") != std::string::npos) ++failed;
  }
  EXPECT_EQ(failed, 1) << writes.substr(0, 2000);
  EXPECT_EQ(after, 0) << writes.substr(0, 2000);
}

// A damaged soundfont: one line that says what FluidSynth found, and no
// library log (GLib's CRITICAL lines) on the terminal.
TEST_F(SynthPlayer, ADamagedSoundfontFailsInOneInformativeLine) {
  CopyDemo("DEMO2.QVX");
  const Bytes sf = ReadFile(kSoundfont);
  ASSERT_GT(sf.size(), 3000000u);
  Bytes size = sf;
  size[4] ^= 0x10;  // the RIFF size no longer the file's
  Bytes dls = sf;
  std::memcpy(&dls[8], "DLS ", 4);
  Bytes chunk = sf;
  for (size_t i = 0; i + 4 < chunk.size(); ++i)
    if (std::memcmp(&chunk[i], "pdta", 4) == 0) {
      chunk[i + 4] = chunk[i + 5] = chunk[i + 6] = 0xFF;
      break;
    }
  const struct {
    const char* name;
    Bytes bytes;
    const char* says;
  } cases[] = {{"truncated.sf2", Bytes(sf.begin(), sf.begin() + 2000000), "file size mismatch"},
               {"size.sf2", size, "file size mismatch"},
               {"dls.sf2", dls, "cannot load the soundfont dls.sf2: "},
               {"chunk.sf2", chunk, "cannot load the soundfont chunk.sf2: "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(c.name, c.bytes);
    std::vector<std::string> args = {std::string("--soundfont=") + c.name, "--export=out.wav", "DEMO2.QVX"};
    const pid_t pid = Start(args, false, {}, false);
    EXPECT_EQ(Wait(pid), 1);
    const std::string err = ReadText("err.txt") + ReadText("out.txt");
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_EQ(err.find("Failed to load SoundFont"), std::string::npos) << err;
    EXPECT_EQ(err.find("CRITICAL"), std::string::npos) << err;
  }
}

// ---- Level and tones ------------------------------------------------------------

// All 12 tracks at velocity 127 with the crash cymbal on every beat: no
// sample at full scale, while the demo songs stay near -16 LUFS (measured
// by the sound server test).
TEST_F(SynthPlayer, ALoudTuttiNeverClips) {
  SongImage song;
  song.speed = 20;
  for (int t = 0; t < 12; ++t)
    for (int row = 0; row < 64; row += 8)
      song.patterns[0].track[t].row[row] = {uint8_t(t == 0 ? 49 : 36 + 5 * t), uint8_t(t == 0 ? 0 : 1 + t % 8), 127, 0, 0};
  WriteFile("TUTTI.QVX", song.Image());
  ASSERT_EQ(Run({"--clock=fast", "--midi-out=wav:tutti.wav", "TUTTI.QVX"}), 0) << ReadText("err.txt");
  const Wav w = ReadWav("tutti.wav");
  int full = 0;
  int peak = 0;
  for (int16_t x : w.s) {
    peak = std::max(peak, std::abs(int(x)));
    full += std::abs(int(x)) >= 32767;
  }
  EXPECT_GT(w.Rms(), 0.05);
  EXPECT_EQ(full, 0) << "peak " << peak;
}

// The MT-32's Cymbal (program 119) is a struck cymbal: the render of a part
// on it is GM's crash cymbal on the rhythm channel, not program 119's swell.
TEST_F(SynthPlayer, TheMt32CymbalIsAStruckCymbal) {
  const std::vector<Timed> cymbal = {{10 * kMs, {0xC2, 119}}, {100 * kMs, {0x92, 60, 100}}, {900 * kMs, {0x82, 60, 0}}};
  const std::vector<Timed> crash = {{100 * kMs, {0x99, 49, 100}}, {900 * kMs, {0x89, 49, 0}}};
  const Wav mt32 = RenderDirectly(cymbal, 1500 * kMs, "cymbal.wav");
  const Wav gm = RenderDirectly(crash, 1500 * kMs, "crash.wav", true);
  EXPECT_GT(mt32.Rms(4800, 9600), 0.01) << "no strike in the first 100 ms";
  EXPECT_TRUE(mt32.s == gm.s);
}

}  // namespace
}  // namespace playtest
