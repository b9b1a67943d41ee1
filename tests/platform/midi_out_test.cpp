// The MIDI outputs behind the MPU-401: raw bytes and Standard MIDI Files, read
// back by an independent reader; outputs that cannot take the stream, and the
// silence a crash or a forced exit leaves, seen from outside on the probe.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "midi/mpu401.h"
#include "platform/machine.h"
#include "platform/midi/midi_out.h"
#include "platform/midi/midi_output.h"
#include "platform/pc.h"
#include "tests/platform/test_util.h"
#include "tests/support/machine.h"

namespace {

using Bytes = std::vector<uint8_t>;

class MidiOut : public ::testing::Test {
 protected:
  void Boot(const std::string& spec) {
    qvxtest::Boot({.midi_out = spec, .terminal = false});
    ASSERT_EQ(MPU_Init(0x330), 1);
  }
  static void Send(const Bytes& bytes) {
    for (uint8_t b : bytes) MPU_Write(b);
  }
  // Makes the FIFO `f`, opens its reading end while the machine boots with
  // raw: into it (the output waits for a reader) and returns that end.
  int BootIntoFifo(const TempFile& f) {
    EXPECT_EQ(mkfifo(f.path.c_str(), 0600), 0);
    int rfd = -1;
    std::thread opener([&] { rfd = open(f.path.c_str(), O_RDONLY); });
    Boot("raw:" + f.path);
    opener.join();
    return rfd;
  }
  void TearDown() override { machine::Shutdown(); }
};

off_t FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST_F(MidiOut, RawWritesEachMessageThroughWhenComplete) {
  TempFile f("out.raw");
  Boot("raw:" + f.path);
  struct Step {
    Bytes bytes;
    off_t size_after;  // what the file holds once they are sent
  };
  const Step steps[] = {
      {{0x90, 0x3C}, 0},          // a note-on still waiting for its velocity
      {{0x40}, 3},                //
      {{0x3E}, 3},                // running status: half a message
      {{0x40}, 5},                //
      {{0xC2, 0x30}, 7},          // one data byte
      {{0x91, 0xF8}, 9},          // a real-time byte goes at once, in order
      {{0x3C, 0x40}, 11},         //
      {{0xF0, 0x41, 0x10}, 11},   // system exclusive waits for its end
      {{0x16, 0x12, 0xF7}, 17},   //
      {{0xF6}, 18},               // tune request: no data
      {{0xB1, 0x7B}, 18},         // unfinished at the end: written as it stands
  };
  Bytes all;
  for (const Step& s : steps) {
    Send(s.bytes);
    all.insert(all.end(), s.bytes.begin(), s.bytes.end());
    EXPECT_EQ(FileSize(f.path), s.size_after) << "after " << all.size() << " bytes";
  }
  machine::Shutdown();
  EXPECT_EQ(f.Read(), all);
}

TEST_F(MidiOut, RawGoesThroughAFifo) {
  TempFile f("midi.fifo");
  ASSERT_EQ(mkfifo(f.path.c_str(), 0600), 0);
  Bytes got;
  std::thread reader([&] {
    int fd = open(f.path.c_str(), O_RDONLY);
    uint8_t buf[64];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) got.insert(got.end(), buf, buf + n);
    close(fd);
  });
  Boot("raw:" + f.path);  // opens once the reader is there
  Bytes bytes = {0xC1, 0x05, 0x91, 0x3C, 0x40, 0x3C, 0x00};
  // A message longer than the pipe's room goes too, in parts.
  bytes.push_back(0xF0);
  bytes.insert(bytes.end(), 60000, 0x11);
  bytes.push_back(0xF7);
  Send(bytes);
  machine::Shutdown();
  reader.join();
  EXPECT_EQ(got, bytes);
}

// A FIFO whose reader has stopped takes whole messages only, so that the
// All Notes Off of a stop of the process goes between two.
TEST_F(MidiOut, RawSilenceIntoAFullFifoGoesBetweenMessages) {
  TempFile f("full.fifo");
  const int rfd = BootIntoFifo(f);
  ASSERT_GE(rfd, 0);
  Bytes sent;  // more than the pipe's first write takes, less than the queue
  while (sent.size() < 30000) sent.insert(sent.end(), {0x90, static_cast<uint8_t>(sent.size() % 128), 100});
  Send(sent);
  // The writer's first write; it writes again only once the pipe is empty.
  int inside = 0;
  for (int i = 0; i < 10000 && ioctl(rfd, FIONREAD, &inside) == 0 && inside == 0; ++i) usleep(1000);
  ASSERT_GT(inside, 0);
  ASSERT_EQ(inside % 3, 0);
  machine::midi::Silence();
  Bytes got;
  std::thread reader([&] {
    uint8_t buf[4096];
    ssize_t n;
    while ((n = read(rfd, buf, sizeof buf)) > 0) got.insert(got.end(), buf, buf + n);
  });
  machine::Shutdown();
  reader.join();
  close(rfd);
  Bytes want(sent.begin(), sent.begin() + inside);
  want.insert(want.end(), {0xB0, 0x7B, 0x00});
  want.insert(want.end(), sent.begin() + inside, sent.end());
  EXPECT_EQ(got, want);
}

// The end with a reader that has stopped, in a pipe of any size the reader
// sets: what the pipe took, whole messages, then the silence for the notes
// that were lost (sustain off and All Notes Off), which it keeps room for.
TEST_F(MidiOut, RawEndIntoAStoppedFifoOfAnySizeSilences) {
  for (int pipe_size : {4096, 2 * 4096, 16 * 4096}) {
    SCOPED_TRACE(pipe_size);
    TempFile f("stopped.fifo");
    const int rfd = BootIntoFifo(f);
    ASSERT_GE(rfd, 0);
    ASSERT_EQ(fcntl(rfd, F_SETPIPE_SZ, pipe_size), pipe_size);
    Bytes sent;
    while (sent.size() < static_cast<size_t>(pipe_size) + 3000)
      sent.insert(sent.end(), {0x90, static_cast<uint8_t>(sent.size() % 128), 100});
    Send(sent);
    testing::internal::CaptureStderr();
    machine::Shutdown();  // the writer's patience runs out: the rest is lost
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("MIDI bytes lost"), std::string::npos) << said;
    Bytes got;
    uint8_t buf[4096];
    ssize_t n;
    while ((n = read(rfd, buf, sizeof buf)) > 0) got.insert(got.end(), buf, buf + n);
    close(rfd);
    const Bytes off = {0xB0, 0x40, 0x00, 0xB0, 0x7B, 0x00};
    ASSERT_GT(got.size(), off.size());
    const size_t taken = got.size() - off.size();
    EXPECT_EQ(taken % 3, 0u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + static_cast<long>(taken)),
              Bytes(sent.begin(), sent.begin() + static_cast<long>(taken)));
    EXPECT_EQ(Bytes(got.begin() + static_cast<long>(taken), got.end()), off);
  }
}

TEST_F(MidiOut, OutputsThatCannotBeOpenedAreReported) {
  // Boot() tells on standard error and goes on discarding; Run() ends with
  // status 1 (program_test).
  testing::internal::CaptureStderr();
  qvxtest::Boot({.midi_out = "raw:/nonexistent/dir/out.raw", .terminal = false});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("/nonexistent/dir/out.raw"), std::string::npos) << err;
  EXPECT_EQ(MPU_Init(0x330), 1);
  MPU_Write(0x90);
}

TEST_F(MidiOut, AutoWithoutSequencerDiscardsAndSaysSoAtTheEnd) {
  qvxtest::Boot({.midi_out = "auto", .terminal = false});
  ASSERT_EQ(MPU_Init(0x330), 1);
  Send({0x90, 0x3C, 0x40});
  testing::internal::CaptureStderr();
  machine::Shutdown();
  std::string err = testing::internal::GetCapturedStderr();
  // Either a sequencer took the bytes, or one line names the way out.
  if (!err.empty()) {
    EXPECT_NE(err.find("--midi-out"), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  }
}

TEST_F(MidiOut, SmfHoldsEveryMessageInOrderAndTime) {
  if (!HaveMido()) GTEST_SKIP() << "no mido for " << QVX_PYTHON;
  TempFile f("out.mid");
  Boot("smf:" + f.path);
  // The machine's time (fast clock) around each group of messages, in file
  // ticks of 0.1 ms: a message carries the time it was sent.
  std::vector<std::pair<long, long>> sent;
  auto timed = [&](const Bytes& bytes) {
    const long from = static_cast<long>(machine::ClockNs() / 100000);
    Send(bytes);
    sent.push_back({from, static_cast<long>(machine::ClockNs() / 100000)});
  };
  timed({0xC1, 0x05, 0x91, 0x3C, 0x40});
  delay(100);
  timed({0x91, 0x3C, 0x00, 0x40, 0x50});  // and running status
  timed({0xF0, 0x41, 0x10, 0x16, 0x12, 0x7F, 0xF7});
  timed({0xFE, 0xB9, 0xF8, 0x7B, 0x00});  // real-time bytes are left out of the file
  Send({0x90, 0x3C});                     // unfinished at the end: left out
  delay(20);
  const long end = static_cast<long>(machine::ClockNs() / 100000);
  machine::Shutdown();

  std::istringstream lines(ReadMidiFile(f.path));
  std::string header, line;
  std::getline(lines, header);
  EXPECT_EQ(header, "type 0 tracks 1 division 10000");
  std::vector<std::pair<long, std::string>> events;
  while (std::getline(lines, line)) {
    size_t sp = line.find(' ');
    events.push_back({std::stol(line.substr(0, sp)), line.substr(sp + 1)});
  }
  ASSERT_EQ(events.size(), 8u) << ReadMidiFile(f.path);
  const char* expected[] = {"tempo 1000000", "C1 05",       "91 3C 40", "91 3C 00", "91 40 50",
                            "F0 41 10 16 12 7F F7", "B9 7B 00", "end"};
  for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].second, expected[i]) << i;
  const size_t group[] = {0, 0, 1, 1, 2, 3};  // of events 1 to 6
  for (size_t i = 1; i <= 6; ++i) {
    EXPECT_GE(events[i].first, sent[group[i - 1]].first) << i;
    EXPECT_LE(events[i].first, sent[group[i - 1]].second) << i;
  }
  EXPECT_GE(events[3].first - events[2].first, 1000);  // the 100 ms pause
  EXPECT_EQ(events[7].first, end);                     // End of Track at the end
}

// Any byte stream at all: the raw output is the stream itself, and the MIDI
// file reads back.
TEST_F(MidiOut, ArbitraryStreamsStayExactInRawAndReadableInSmf) {
  std::mt19937 rng(1234);
  auto next = [&]() -> uint8_t {
    auto r = rng() % 100;
    if (r < 50) return static_cast<uint8_t>(rng() % 0x80);
    if (r < 80) return static_cast<uint8_t>(0x80 + rng() % 0x70);
    if (r < 85) return 0xF0;
    if (r < 90) return 0xF7;
    if (r < 95) return static_cast<uint8_t>(0xF1 + rng() % 6);
    return static_cast<uint8_t>(0xF8 + rng() % 8);
  };
  TempFile raw("any.raw"), smf("any.mid");
  for (int run = 0; run < 20; ++run) {
    Bytes stream(static_cast<size_t>(1 + rng() % 3000));
    for (uint8_t& b : stream) b = next();
    if (run == 0) stream.insert(stream.end(), 10000, 0x11);  // sysex longer than a chunk
    if (run == 0) stream.insert(stream.begin(), 0xF0);
    Boot("raw:" + raw.path);
    Send(stream);
    machine::Shutdown();
    ASSERT_EQ(raw.Read(), stream) << "run " << run;
    if (run > 2) continue;
    Boot("smf:" + smf.path);
    Send(stream);
    machine::Shutdown();
    if (!HaveMido()) continue;
    std::string text = ReadMidiFile(smf.path);
    EXPECT_EQ(text.rfind("type 0 tracks 1 division 10000\n", 0), 0u) << text.substr(0, 400);
    EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 50) << "run " << run;
    EXPECT_EQ(text.substr(text.size() - 4), "end\n") << "run " << run;
  }
}

TEST_F(MidiOut, SmfWithoutMessagesIsAValidEmptySong) {
  if (!HaveMido()) GTEST_SKIP() << "no mido for " << QVX_PYTHON;
  TempFile f("empty.mid");
  Boot("smf:" + f.path);
  machine::Shutdown();
  std::string text = ReadMidiFile(f.path);
  EXPECT_EQ(text.substr(0, text.find('\n')), "type 0 tracks 1 division 10000");
  EXPECT_NE(text.find("0 tempo 1000000\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" end\n"), std::string::npos) << text;
}

// The probe with `args`, standard error with its output.
struct Probe : Child {
  explicit Probe(const std::vector<std::string>& args) : Child(With(args), true, true) {}
  static std::vector<std::string> With(const std::vector<std::string>& args) {
    std::vector<std::string> all(args.size() + 1);
    all[0] = QVX_PROBE;
    std::copy(args.begin(), args.end(), all.begin() + 1);
    return all;
  }
};

// The names in the folder of `path`, but `path` itself.
std::vector<std::string> Beside(const std::string& path) {
  std::vector<std::string> names;
  const std::string dir = path.substr(0, path.rfind('/'));
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.' && dir + "/" + e->d_name != path) names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

TEST(MidiOutProcess, OutputsThatCannotTakeTheStreamEndWithOneLineAndStatus1) {
  TempFile fifo("noreader"), limited("limited.mid"), kept("kept.mid");
  ASSERT_EQ(mkfifo(fifo.path.c_str(), 0600), 0);
  const Bytes old = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96};  // a MIDI file there before
  qvxtest::WriteFile(kept.path, old);
  struct Case {
    std::vector<std::string> args;
    std::string line;  // what the program says about it
  };
  const Case cases[] = {
      // Waits a moment for a reader, then refuses before the program runs.
      {{"--midi-out=raw:" + fifo.path, "args"}, "probe: no reader on FIFO " + fifo.path + "\n"},
      // The MIDI file is written at the end.
      {{"--midi-out=smf:/dev/full", "note"}, "probe: cannot write the MIDI file /dev/full: No space left on device\n"},
      {{"--midi-out=smf:" + limited.path, "nofiles"},  // a file-size limit
       "probe: cannot write the MIDI file " + limited.path + ": File too large\n"},
      {{"--midi-out=smf:" + kept.path, "nofiles"}, "probe: cannot write the MIDI file " + kept.path + ": File too large\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    Probe p(c.args);
    int status = p.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status << " " << p.out;
    EXPECT_EQ(WEXITSTATUS(status), 1) << p.out;
    EXPECT_NE(p.out.find(c.line), std::string::npos) << p.out;
    EXPECT_EQ(p.out.find("[args]"), std::string::npos) << p.out;
  }
  // No part of a file, and no temporary file: the old file, or none.
  EXPECT_EQ(FileSize(limited.path), -1);
  EXPECT_EQ(kept.Read(), old);
  EXPECT_EQ(Beside(limited.path), std::vector<std::string>{});
  EXPECT_EQ(Beside(kept.path), std::vector<std::string>{});
}

// A crash or a forced exit (a program that does not take its break) leaves
// no note sounding: All Notes Off on the channel of the note the probe
// left on. An orderly end adds nothing to the stream.
TEST(MidiOutProcess, CrashAndForcedExitSilenceTheRawOutput) {
  struct Case {
    const char* mode;
    int signal;  // sent once the probe is ready
    Bytes stream;
  };
  const Case cases[] = {
      {"crash", 0, {0x90, 0x3C, 0x40, 0xB0, 0x7B, 0x00}},
      {"stuck", SIGTERM, {0x90, 0x3C, 0x40, 0xB0, 0x7B, 0x00}},
      {"break", SIGTERM, {0x90, 0x3C, 0x40, 0x90, 0x3C, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    TempFile f("out.raw");
    Probe p({"--midi-out=raw:" + f.path, c.mode});
    if (c.signal) {
      ASSERT_TRUE(p.WaitForOutput("ready\n"));
      kill(p.pid, c.signal);
    }
    p.Wait();
    EXPECT_EQ(f.Read(), c.stream);
  }
}

// The silence of a stop of the process (SIGTSTP), of a crash and of a forced
// exit is in the MIDI file as it went to the stream: the recording keeps no
// note sounding that the stream did not. On the fast clock (an export) a
// stop leaves the song whole.
TEST(MidiOutProcess, StopCrashAndForcedExitSilenceTheMidiFileToo) {
  if (!HaveMido()) GTEST_SKIP() << "no mido for " << QVX_PYTHON;
  struct Case {
    const char* clock;
    const char* mode;
    std::vector<int> signals;  // sent once the probe is ready, in turn
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"real", "break", {SIGTSTP, SIGCONT, SIGTERM}, {"tempo 1000000", "90 3C 40", "B0 7B 00", "90 3C 00", "end"}},
      {"real", "stuck", {SIGTERM}, {"tempo 1000000", "90 3C 40", "B0 7B 00", "end"}},
      {"real", "crash", {}, {"tempo 1000000", "90 3C 40", "B0 7B 00", "end"}},
      {"fast", "break", {SIGTSTP, SIGCONT, SIGTERM}, {"tempo 1000000", "90 3C 40", "90 3C 00", "end"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.clock) + " " + c.mode);
    TempFile f("stopped.mid");
    Probe p({"--midi-out=smf:" + f.path, "--clock=" + std::string(c.clock), c.mode});
    ASSERT_TRUE(p.WaitForOutput("ready\n"));
    for (int sig : c.signals) {
      kill(p.pid, sig);
      int status = 0;
      if (sig == SIGTSTP) {
        ASSERT_EQ(waitpid(p.pid, &status, WUNTRACED), p.pid);
        ASSERT_TRUE(WIFSTOPPED(status)) << status;
      }
    }
    p.Wait();
    std::istringstream lines(ReadMidiFile(f.path));
    std::string line;
    std::getline(lines, line);  // the header
    std::vector<std::string> events;
    while (std::getline(lines, line)) events.push_back(line.substr(line.find(' ') + 1));
    EXPECT_EQ(events, c.events);
  }
}

// What the emergency path sends for what a stream leaves sounding.
TEST(SoundingNotes, AllOffCoversExactlyTheChannelsThatMaySound) {
  struct Case {
    const char* what;
    Bytes stream;
    Bytes all_off;
  };
  const Case cases[] = {
      {"nothing played", {}, {}},
      {"a note left on", {0x91, 60, 100}, {0xB1, 0x7B, 0x00}},
      {"note-off and velocity 0, running status", {0x92, 60, 100, 62, 90, 60, 0, 0x82, 62, 0}, {}},
      {"one of two notes left on", {0x93, 60, 100, 61, 100, 0x83, 60, 0}, {0xB3, 0x7B, 0x00}},
      {"All Notes Off from the program", {0x94, 60, 100, 0xB4, 123, 0}, {}},
      {"the pedal down", {0xB5, 64, 127}, {0xB5, 64, 0, 0xB5, 0x7B, 0x00}},
      {"the pedal up again", {0xB5, 64, 127, 0xB5, 64, 0}, {}},
      {"real-time bytes inside a message", {0x96, 0xF8, 60, 0xFE, 100}, {0xB6, 0x7B, 0x00}},
      {"system exclusive data are no notes", {0xF0, 0x41, 0x10, 0x16, 0xF7, 60, 100}, {}},
      {"two channels", {0x9F, 1, 1, 0x90, 2, 2}, {0xB0, 0x7B, 0x00, 0xBF, 0x7B, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    machine::midi::SoundingNotes s;
    machine::midi::Framer framer;  // the messages as the outputs get them
    for (uint8_t b : c.stream) framer.Feed(b, [&](const machine::midi::Event& e) { s.Sent(e); });
    uint8_t out[machine::midi::SoundingNotes::kMaxAllOff];
    EXPECT_EQ(Bytes(out, out + s.AllOff(out)), c.all_off);
  }
  // A message that never reached the output may have been anything.
  machine::midi::SoundingNotes s;
  const uint8_t off[] = {0x88, 60, 0};
  s.Lost({machine::midi::Kind::kChannel, off, 3, 0, false});
  uint8_t out[machine::midi::SoundingNotes::kMaxAllOff];
  EXPECT_EQ(Bytes(out, out + s.AllOff(out)), (Bytes{0xB8, 64, 0, 0xB8, 0x7B, 0x00}));
}

// The one table of output kinds gives the forms, their parse and the help.
TEST(MidiOutForms, TheTableChecksTheFormsAndGivesTheHelp) {
  struct Case {
    const char* spec;
    bool valid;
  };
  const Case cases[] = {
      {"auto", true},     {"none", true},    {"raw:x", true},   {"smf:a b", true}, {"alsa:128:0", true},
      {"raw:", false},    {"alsa:", false},  {"none:", false},  {"autox", false},  {"auto:x", false},
      {"Raw:x", false},   {"", false},       {"smf", false},    {"nonex", false},
  };
  for (const Case& c : cases) {
    const machine::midi::Spec spec(c.spec);
    EXPECT_EQ(spec.valid(), c.valid) << c.spec;
    EXPECT_EQ(spec.Text(), c.spec);  // and the text it stands for, in messages
  }
  const machine::midi::Spec smf("smf:", "a:b");
  EXPECT_EQ(smf, machine::midi::Spec("smf:a:b"));
  const std::string forms = machine::midi::Forms();
  const std::string help = "\n" + machine::midi::Help(4);
  for (const char* form : {"auto", "alsa:NAME", "raw:PATH", "smf:PATH", "none"}) {
    EXPECT_NE(forms.find(form), std::string::npos) << forms;
    EXPECT_NE(help.find("\n    " + std::string(form) + " "), std::string::npos) << help;
  }
  EXPECT_EQ(forms.substr(0, 6), "auto, ");
  EXPECT_EQ(forms.substr(forms.size() - 8), " or none");
}

}  // namespace
