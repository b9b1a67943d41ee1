// The player's main run in-process on a booted machine without a terminal:
// start-up checks and their messages, the results, the MIDI stream of a
// song played to its end or stopped by a key, and what is undone.
#include <cstdio>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/keycodes.h"
#include "tests/support/song_image.h"
#include "model/bank.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "player/player.h"
#include "setup/setup.h"
#include "tests/support/machine.h"

int PlayerMain(int argc, char** argv);

namespace playtest {
namespace {

struct Outcome {
  int status = -1;
  std::string out;
  Bytes midi;
  bool cursor_shown = false;
  bool timer_restored = false;
  bool break_restored = false;
  bool key_waiting = false;
};

class PlayerRun : public InTempDir {
 protected:
  // Boots a machine, runs the player with `args` (after the program name)
  // and the keys `keys` waiting, and shuts the machine down.
  // `during` runs on a thread of its own while the player runs, on the real
  // clock.
  Outcome Play(std::vector<std::string> args, const Bytes& keys = {}, unsigned xms_kb = 16384,
           std::function<void()> during = {}) {
    qvxtest::ResetProgramState();
    mpu_port = 0;
    machine::Options o = qvxtest::TestMachine({.xms_kb = xms_kb, .midi_out = "raw:" + (Dir() / "midi.raw").string()});
    if (during) o.clock = machine::ClockKind::kReal;
    machine::Boot(o);
    if (!keys.empty()) machine::QueueKeys(keys);
    const INTERRUPT_HANDLER timer = GetVect(8);
    const INTERRUPT_HANDLER brk = GetVect(0x23);
    std::vector<std::string> all = {"qvxplay"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    Outcome r;
    std::thread helper;
    if (during) helper = std::thread(during);
    testing::internal::CaptureStdout();
    r.status = PlayerMain(static_cast<int>(all.size()), argv.data());
    r.out = testing::internal::GetCapturedStdout();
    if (helper.joinable()) helper.join();
    REGS regs = {};
    regs.ax = 0x0300;
    Int86(0x10, &regs);
    r.cursor_shown = regs.cx == 0x0607;
    r.timer_restored = GetVect(8) == timer;
    r.break_restored = GetVect(0x23) == brk;
    r.key_waiting = kbhit() != 0;
    machine::Shutdown();
    r.midi = ReadFile(Dir() / "midi.raw");
    return r;
  }
  void Config(uint16_t port) {
    WriteFile("qvxtrack.cfg", {static_cast<uint8_t>(port & 0xFF), static_cast<uint8_t>(port >> 8)});
  }
};

const std::vector<Bytes> kDefaultPrograms = {{0xC1, 69}, {0xC2, 48}, {0xC3, 95}, {0xC4, 78},
                                             {0xC5, 41}, {0xC6, 3},  {0xC7, 110}, {0xC8, 122}};
const char kStartup[] =
    "MPU-401 or compatible detected\n"
    "XMS manager version 3.0 detected\n"
    "600kB XMS used\n";

std::vector<Bytes> AllNotesOff() {
  std::vector<Bytes> m;
  for (uint8_t c = 1; c <= 9; ++c) m.push_back({static_cast<uint8_t>(0xB0 + c), 0x7B, 0x00});
  return m;
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

TEST_F(PlayerRun, StartUpFailuresEndWithOneLine) {
  const struct {
    const char* what;
    int config;  // -1: no file
    std::vector<std::string> args;
    unsigned xms_kb;
    const char* out;  // after the banner when it ends with a newline... see below
    int status;
  } cases[] = {
      {"no configuration file", -1, {"SONG.QVX"}, 16384, "Run QVXPLAY /setup first\n", 1},
      {"no configuration file, no song", -1, {}, 16384, "Run QVXPLAY /setup first\n", 1},
      {"port out of range", 0x350, {"SONG.QVX"}, 16384, "Corrupted configuration file\n", 1},
      {"no song", 0x330, {}, 16384, "", 0},
      {"no interface at the port", 0x300, {"SONG.QVX"}, 16384,
       "*MPU-401 or compatible not detected\n", 1},
      {"no XMS driver", 0x330, {"SONG.QVX"}, 0, "*MPU-401 or compatible detected\nXMS not detected\n", 1},
      {"too little XMS", 0x330, {"SONG.QVX"}, 599,
       "*MPU-401 or compatible detected\nXMS manager version 3.0 detected\nNot enough free XMS\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("qvxtrack.cfg");
    if (c.config >= 0) Config(static_cast<uint16_t>(c.config));
    WriteFile("SONG.QVX", SongImage().Image());
    Outcome r = Play(c.args, {}, c.xms_kb);
    EXPECT_EQ(r.status, c.status);
    std::string want = c.out;
    if (!want.empty() && want[0] == '*') {
      // Messages after the banner line.
      ASSERT_TRUE(StartsWith(r.out, "QVX File Player")) << r.out;
      ASSERT_NE(r.out.find("\r\n"), std::string::npos);
      EXPECT_EQ(r.out.substr(r.out.find("\r\n") + 2), want.substr(1));
    } else {
      EXPECT_EQ(r.out, want);
    }
    EXPECT_TRUE(r.cursor_shown);
    EXPECT_TRUE(r.midi.empty()) << "nothing reaches the MT-32";
    // The screen is left cleared: the banner is the only thing ever drawn.
  }
}

TEST_F(PlayerRun, AFileThatIsNoSongIsReportedAfterAFullShutdown) {
  Config(0x330);
  WriteFile("BAD.QVX", Bytes(5431, 0));
  const struct {
    const char* what;
    const char* name;
    const char* message;
  } cases[] = {
      {"missing file", "NOSUCH.QVX", "Cannot open NOSUCH.QVX: No such file or directory\n"},
      {"no extension is added", "SONG", "Cannot open SONG: No such file or directory\n"},
      {"capital /SETUP is a file name", "/SETUP", "Cannot open /SETUP: No such file or directory\n"},
      {"wrong signature", "BAD.QVX", "Not a functional QVX file\n"},
  };
  WriteFile("SONG.QVX", SongImage().Image());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome r = Play({c.name});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(StartsWith(r.out, "QVX File Player")) << r.out;
    EXPECT_EQ(r.out.substr(r.out.find("\r\n") + 2), std::string(kStartup) + c.message);
    EXPECT_EQ(Messages(r.midi), kDefaultPrograms);
    EXPECT_TRUE(r.cursor_shown);
    EXPECT_TRUE(r.timer_restored);
    EXPECT_TRUE(r.break_restored);
  }
}

TEST_F(PlayerRun, ASongPlaysToItsEnd) {
  Config(0x330);
  // One pattern at speed 2: a note on channel 1 with the channel's
  // velocity, a delayed rhythm note, a note-off, and the last row.
  SongImage s;
  s.speed = 2;
  s.instruments[1] = 10;
  s.velocities[1] = 0x50;
  s.patterns[0].track[0].row[0] = {60, 1, 255, 0, 0};
  s.patterns[0].track[1].row[1] = {36, 0, 0x70, 0x44, 1};
  s.patterns[0].track[0].row[4] = {128, 255, 255, 0, 0};
  s.patterns[0].track[11].row[63] = {72, 8, 0x11, 0, 0};
  WriteFile("SONG.QVX", s.Image());

  Outcome r = Play({"SONG.QVX", "ignored"});
  EXPECT_EQ(r.status, 0);
  std::vector<Bytes> want = kDefaultPrograms;
  const uint8_t programs[8] = {10, 48, 95, 78, 41, 3, 110, 122};
  for (uint8_t i = 0; i < 8; ++i) want.push_back({static_cast<uint8_t>(0xC1 + i), programs[i]});
  want.push_back({0x91, 60, 0x50});
  want.push_back({0x99, 36, 0x70});
  want.push_back({0x91, 60, 0x00});
  want.push_back({0x98, 72, 0x11});
  for (const Bytes& m : AllNotesOff()) want.push_back(m);
  EXPECT_EQ(Messages(r.midi), want);

  // The messages, the status line from line 1 of pattern 1, and the end.
  const std::string loaded = std::string(kStartup) + "Song loaded successfully, enjoy your MT-32...\n";
  const size_t at = r.out.find(loaded);
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string rest = r.out.substr(at + loaded.size());
  EXPECT_TRUE(StartsWith(rest, "Pattern:  1 of  1 / Line:  1 of 64")) << rest;
  // The line counts on row by row while the song plays.
  for (int line = 2; line <= 64; ++line) {
    char text[24];
    std::snprintf(text, sizeof text, "Line: %2d of 64", line);
    EXPECT_NE(rest.find(text), std::string::npos) << text << "\n" << rest;
  }
  EXPECT_EQ(rest.find("Line: 65"), std::string::npos);
  EXPECT_EQ(rest.find("Pattern:  2"), std::string::npos);
  EXPECT_EQ(rest.substr(rest.size() - 14), "Song finished\n");
  // Every status line is a new position.
  std::vector<std::string> lines;
  for (size_t p = rest.find("Pattern:"); p != std::string::npos; p = rest.find("Pattern:", p + 1)) {
    lines.push_back(rest.substr(p, 36));
  }
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_NE(lines[i], lines[i - 1]);
  EXPECT_TRUE(r.cursor_shown);
  EXPECT_TRUE(r.timer_restored);
  EXPECT_TRUE(r.break_restored);
}

// A song of `patterns` patterns with a note on every row of track 0.
SongImage Busy(int patterns, int16_t speed) {
  SongImage s;
  s.last = static_cast<int16_t>(patterns - 1);
  s.speed = speed;
  s.patterns.assign(static_cast<size_t>(patterns), EmptyPattern());
  for (PATTERN& p : s.patterns) {
    for (int row = 0; row < 64; ++row) p.track[0].row[row] = {static_cast<uint8_t>(40 + row), 1, 100, 0, 0};
  }
  return s;
}

int NoteOns(const Bytes& midi) {
  int n = 0;
  for (const Bytes& m : Messages(midi)) n += m.size() == 3 && m[0] == 0x91 && m[2] != 0;
  return n;
}

TEST_F(PlayerRun, AKeyStopsPlayback) {
  Config(0x330);
  WriteFile("SONG.QVX", Busy(6, 5).Image());  // 3.8 s of rows

  // A key that waits before the song is loaded ends the player before the
  // first row plays; the key is left unread.
  Outcome early = Play({"SONG.QVX"}, {'x'});
  EXPECT_EQ(early.status, 0);
  EXPECT_EQ(NoteOns(early.midi), 0);
  EXPECT_TRUE(early.key_waiting);
  std::vector<Bytes> want = kDefaultPrograms;
  for (const Bytes& m : kDefaultPrograms) want.push_back(m);  // the song's, the same tables
  for (const Bytes& m : AllNotesOff()) want.push_back(m);
  EXPECT_EQ(Messages(early.midi), want);
  EXPECT_EQ(early.out.find("Song finished"), std::string::npos);

  // A key during playback, pressed as a person would, in real time: some
  // rows played, not the whole song, then all notes off.
  // The key comes once the first note has reached the recording, however
  // long a busy machine takes to get there; the song lasts 15 s.
  WriteFile("LONG.QVX", Busy(6, 20).Image());
  const fs::path recording = Dir() / "midi.raw";
  Outcome late = Play({"LONG.QVX"}, {}, 16384, [recording] {
    for (int i = 0; i < 6000 && NoteOns(ReadFile(recording)) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    machine::QueueKeys({' '});
  });
  EXPECT_EQ(late.status, 0);
  EXPECT_GT(NoteOns(late.midi), 0);
  EXPECT_LT(NoteOns(late.midi), 6 * 64);
  std::vector<Bytes> m = Messages(late.midi);
  ASSERT_GE(m.size(), 9u);
  EXPECT_EQ(std::vector<Bytes>(m.end() - 9, m.end()), AllNotesOff());
  EXPECT_EQ(late.out.find("Song finished"), std::string::npos);
  EXPECT_TRUE(late.key_waiting);
  EXPECT_TRUE(late.timer_restored);
}

TEST_F(PlayerRun, SetupRunsForEveryLeadingPartOfSlashSetup) {
  for (const char* arg : {"/setup", "/s", "/"}) {
    SCOPED_TRACE(arg);
    WriteFile("qvxtrack.cfg", {0x00, 0x03});  // the screen opens on 0x300
    Outcome r = Play({arg}, {0, kExtDown, 0, kExtDown, kKeyEnter});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile("qvxtrack.cfg"), (Bytes{0x20, 0x03}));
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.midi.empty());
    EXPECT_TRUE(r.cursor_shown);
  }
  // The port chosen is the one the next start finds.
  WriteFile("SONG.QVX", SongImage().Image());
  Outcome r = Play({"SONG.QVX"});
  EXPECT_NE(r.out.find("MPU-401 or compatible not detected"), std::string::npos) << r.out;

  // A configuration file that cannot be written is a failed run.
  std::filesystem::remove("qvxtrack.cfg");
  std::filesystem::create_directory("qvxtrack.cfg");
  r = Play({"/setup"}, {kKeyEnter});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Cannot write qvxtrack.cfg\n");
  EXPECT_TRUE(r.cursor_shown);
}

}  // namespace
}  // namespace playtest
