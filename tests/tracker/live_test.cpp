// Live playback (F7, Shift+F7) and the tracks' mute and solo, in process on
// the fast clock: what the MIDI recording (smf:) holds and when, what the
// grid shows while the song plays, and the keys that work meanwhile.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/keycodes.h"
#include "midi/mpu401.h"
#include "tests/support/editor_fixture.h"
#include "tests/support/smf.h"

namespace tracktest {
namespace {

using Message = std::vector<uint8_t>;
// A message and the timer tick it was sent on (the last tick due at or
// before it), counted from the first message of the recording.
struct Timed {
  long tick;
  Message bytes;
  bool operator==(const Timed&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Timed& t) {
  os << "{tick " << t.tick << ":";
  for (uint8_t b : t.bytes) os << " " << std::hex << int{b} << std::dec;
  return os << "}";
}

constexpr double kTickNs = 2386.0 * 1e9 / 1193180.0;  // the timer at 500 a second
constexpr double kFileTickNs = 100000.0;              // smf: 0.1 ms per file tick
// A tick's messages carry its due time, rounded to the file's 0.1 ms.
constexpr double kSlack = 0.06;
constexpr int kSpeed = 3;

// Runs command-loop passes until `done` holds; false when it did not within
// two million passes (hours of song time), so that a loop that never gets
// there ends the test.
bool RunUntil(const std::function<bool()>& done) {
  for (long i = 0; i < 2000000; i++) {
    if (done()) return true;
    EditPattern();
  }
  return done();
}

// The editor with the MIDI output recording into a Standard MIDI File.
class Live : public Editor {
 protected:
  std::string path;
  bool booted = false;

  void SetUp() override { Begin(); }
  void TearDown() override {
    if (booted) Finish();
    if (!path.empty()) unlink(path.c_str());
  }

  void Begin() {
    if (path.empty()) path = "/tmp/qvxlive-" + std::to_string(getpid()) + ".mid";
    machine::Options o;
    o.midi_out = "smf:" + path;
    qvxtest::Boot(o);
    booted = true;
    ASSERT_EQ(MPU_Init(0x330), 1);
    qvxtest::ResetProgramState();
    ResetCommandLoop();
    OpenBank();
    SetTimer(500);
    InitTimerHandler();
    speed = kSpeed;
    DrawScreen();
  }

  // Stops, shuts the machine down and returns the channel messages of the
  // recording with their ticks.
  std::vector<Timed> Finish() {
    if (playing != 0) StopPlaying();
    RemoveTimerHandler();
    ResetTimer();
    CloseBank();
    machine::Shutdown();
    booted = false;
    std::vector<Timed> out;
    double first = -1;
    for (const auto& [t, bytes] : qvxtest::SmfEvents(qvxtest::ReadFile(path))) {
      if (bytes.empty() || bytes[0] >= 0xF0) continue;
      const double ns = static_cast<double>(t) * kFileTickNs;
      if (first < 0) first = ns;
      out.push_back({static_cast<long>(std::floor((ns - first) / kTickNs + kSlack)), bytes});
    }
    return out;
  }

  static void Keys(const Bytes& keys) {
    machine::QueueKeys(keys);
    for (int i = 0; i < 1000 && kbhit(); i++) EditPattern();
  }
  // Passes until the song is at `row` of pattern `pat`.
  static bool At(int pat, int row) {
    return RunUntil([=] { return pattern_to_play == pat && row_to_play == row; });
  }
  // Passes until the grid shows `row` of pattern `pat` as the row being played.
  static bool Shown(int pat, int row) {
    return RunUntil([=] { return act_pattern == pat && live_row == row; });
  }
  static void Cursor(int track, int row) {
    act_track = 0;
    act_x = static_cast<int16_t>(2 + 12 * track);
    act_row = static_cast<int16_t>(row > 44 ? 44 : row);
    act_y = static_cast<int16_t>(4 + row - act_row);
  }
  // Two patterns with notes on several tracks: delays, a note-off, the rhythm
  // part, a delay that runs into a later row, the last row.
  static void TwoPatternSong() {
    PATTERN p = Marked(0);
    p.track[0].row[0] = {60, 1, 0x50, 0, 0};
    p.track[1].row[2] = {64, 2, 0xFF, kEffectDelay, 2};
    p.track[0].row[8] = {kNoteOff, 0xFF, 0xFF, 0, 0};
    p.track[4].row[5] = {40, 0, 0xFF, 0, 0};
    p.track[11].row[63] = {72, 8, 0x7F, 0, 0};
    WriteSlot(0, p);
    p = Marked(0);
    p.track[0].row[1] = {62, 1, 0x30, 0, 0};
    p.track[2].row[10] = {50, 3, 0xFF, kEffectDelay, 5};
    p.track[1].row[33] = {66, 2, 0xFF, 0, 0};
    p.track[1].row[34] = {67, 2, 0xFF, 0, 0};
    WriteSlot(1, p);
    num_patterns = 1;
    act_pattern = 0;
    LoadPattern(0);
  }
  // Pattern 0 in the editor: notes every 4 rows on track 3 (channel 3) and
  // track 5 (channel 4).
  static void TwoTrackPattern() {
    PATTERN p = Marked(0);
    for (uint8_t r = 0; r < 64; r += 4) {
      p.track[3].row[r] = {50, 3, 0x40, 0, 0};
      p.track[5].row[r] = {70, 4, 0x40, 0, 0};
    }
    WriteSlot(0, p);
    LoadPattern(0);
  }
};

// Note-ons (velocity above 0) of status `status` and note `note`, by tick.
std::vector<long> NoteOns(const std::vector<Timed>& rec, uint8_t status, uint8_t note) {
  std::vector<long> out;
  for (const Timed& m : rec) {
    if (m.bytes.size() == 3 && m.bytes[0] == status && m.bytes[1] == note && m.bytes[2] != 0) out.push_back(m.tick);
  }
  return out;
}

bool IsAllNotesOff(const Message& m) { return m.size() == 3 && (m[0] & 0xF0) == 0xB0 && m[1] == 0x7B; }

TEST_F(Live, F7FromTheStartSendsWhatF5Sends) {
  TwoPatternSong();
  Keys(Ext(kExtF5));
  ASSERT_EQ(playing, 0);
  const std::vector<Timed> f5 = Finish();

  Begin();
  TwoPatternSong();
  Keys(Ext(kExtF7));
  ASSERT_TRUE(RunUntil([] { return live_mode == 0; }));
  const std::vector<Timed> f7 = Finish();

  ASSERT_GT(f5.size(), 9u);
  EXPECT_TRUE(IsAllNotesOff(f5.back().bytes));
  EXPECT_EQ(f7, f5);
}

// With following off the cursor stays where it is put: a note typed ahead of
// the song in the first pass of the loop sounds in that pass and every later
// one at its row's tick, until it is undone.
TEST_F(Live, ANoteTypedWhileTheLoopPlaysIsHeardOnEachLaterPass) {
  PATTERN p = Marked(0);
  p.track[0].row[0] = {60, 2, 0x50, 0, 0};  // marks the start of each pass
  WriteSlot(0, p);
  LoadPattern(0);
  Keys({kKeyCtrlF});  // following off
  ASSERT_EQ(live_follow, 0);
  Keys(Ext(kExtShiftF7));
  ASSERT_EQ(live_mode, 2);
  ASSERT_TRUE(At(0, 20));
  Cursor(3, 48);
  Keys({'z'});  // C-3 on channel 1, auditioned at once
  EXPECT_EQ(pattern.track[3].row[48].note, 36);
  ASSERT_TRUE(At(0, 63));
  ASSERT_TRUE(At(0, 0));
  ASSERT_TRUE(At(0, 63));
  ASSERT_TRUE(At(0, 30));  // third pass
  Cursor(3, 48);
  Keys({kKeyCtrlZ});
  EXPECT_EQ(pattern.track[3].row[48].note, 0);
  ASSERT_TRUE(At(0, 63));
  ASSERT_TRUE(At(0, 0));
  ASSERT_TRUE(At(0, 63));
  Keys(Ext(kExtF8));
  EXPECT_EQ(live_mode, 0);
  const std::vector<Timed> rec = Finish();

  const std::vector<long> passes = NoteOns(rec, 0x92, 60);
  ASSERT_EQ(passes.size(), 4u);
  for (size_t i = 1; i < passes.size(); i++) EXPECT_EQ(passes[i] - passes[i - 1], 64 * kSpeed);
  const std::vector<long> typed = NoteOns(rec, 0x91, 36);
  // The audition in the first pass, then row 48 of passes 1 and 2; undone
  // in pass 3 before the song got there.
  ASSERT_EQ(typed.size(), 3u) << ::testing::PrintToString(rec);
  EXPECT_LT(typed[0], passes[0] + 48 * kSpeed);
  EXPECT_EQ(typed[1], passes[0] + 48 * kSpeed);
  EXPECT_EQ(typed[2], passes[1] + 48 * kSpeed);
}

// A track muted while it sounds: its note is switched off on the next tick,
// it sends no note until it is unmuted, then plays on; the other track plays
// throughout.
TEST_F(Live, AMutedTrackIsSilentFromItsMuteToItsUnmute) {
  TwoTrackPattern();
  Keys({kKeyCtrlF});  // following off: the cursor stays on track 3
  Cursor(3, 0);
  Keys(Ext(kExtShiftF7));
  ASSERT_TRUE(At(0, 10));
  Keys(Ext(kExtAltF9));  // mute at row 10 (tick 30) of the first pass
  ASSERT_TRUE(At(0, 63));
  ASSERT_TRUE(At(0, 30));
  Keys(Ext(kExtAltF9));  // unmute at row 30 of the second
  ASSERT_TRUE(At(0, 50));
  Keys(Ext(kExtF8));
  const std::vector<Timed> rec = Finish();

  const std::vector<long> other = NoteOns(rec, 0x94, 70);
  ASSERT_EQ(other.size(), 16u + 13u);
  for (size_t i = 1; i < other.size(); i++) EXPECT_EQ(other[i] - other[i - 1], 4 * kSpeed);
  const std::vector<long> muted = NoteOns(rec, 0x93, 50);
  // Rows 0, 4 and 8 of the first pass; then row 32 of the second, the first
  // after the unmute, and on.
  ASSERT_EQ(muted.size(), 3u + 5u);
  EXPECT_EQ(std::vector<long>(muted.begin(), muted.begin() + 4), (std::vector<long>{0, 12, 24, (64 + 32) * kSpeed}));
  // Its note was switched off as the mute came, in row 10.
  long off_tick = -1;
  for (const Timed& m : rec) {
    if (m.bytes == Message{0x93, 50, 0} && m.tick > 24) {
      off_tick = m.tick;
      break;
    }
  }
  EXPECT_GE(off_tick, 10 * kSpeed);
  EXPECT_LT(off_tick, 11 * kSpeed);
}

// Mute and solo set while no song plays hold for every playback; the track
// headers show them.
TEST_F(Live, MuteAndSoloHoldInEveryPlayback) {
  const struct {
    const char* what;
    Bytes keys;
  } playbacks[] = {
      {"F5", Ext(kExtF5)},
      {"F6", Ext(kExtF6)},
      {"F7", Ext(kExtF7)},
      {"Shift+F7", Ext(kExtShiftF7)},
  };
  const struct {
    const char* what;
    Bytes keys;
    size_t track3, track5;  // notes sent
    const char* header3;    // the header of track 3, x 38 to 48
    uint8_t number3, number5;  // attributes of the track numbers
  } settings[] = {
      {"mute", Ext(kExtAltF9), 0, 16, " M   3     ", 0x17, 0x1F},
      {"solo", Ext(kExtAltF10), 16, 0, "  S  3     ", 0x1F, 0x17},
      {"solo and mute", Cat({Ext(kExtAltF10), Ext(kExtAltF9)}), 0, 0, " MS  3     ", 0x17, 0x17},
      {"mute undone", Cat({Ext(kExtAltF9), Ext(kExtAltF9)}), 16, 16, "     3     ", 0x1F, 0x1F},
  };
  for (const auto& pb : playbacks) {
    for (const auto& st : settings) {
      SCOPED_TRACE(std::string(pb.what) + ", " + st.what);
      if (!booted) Begin();
      TwoTrackPattern();
      Cursor(3, 0);
      Keys(st.keys);
      EXPECT_EQ(Text(38, 3, 11), st.header3);
      EXPECT_EQ(Attr(43, 3), st.number3);
      EXPECT_EQ(Attr(67, 3), st.number5);
      Keys(pb.keys);
      if (live_mode == 2) {
        ASSERT_TRUE(At(0, 62));  // the whole pattern once
        Keys(Ext(kExtF8));
      }
      ASSERT_TRUE(RunUntil([] { return playing == 0; }));
      const std::vector<Timed> rec = Finish();
      EXPECT_EQ(NoteOns(rec, 0x93, 50).size(), st.track3);
      EXPECT_EQ(NoteOns(rec, 0x94, 70).size(), st.track5);
    }
  }
}

// What the grid shows while F7 plays: the row being played on blue, the
// cursor's row and the view and pattern going with it while following, the
// cursor left alone while not; the state in the frame.
TEST_F(Live, TheGridShowsThePlayingRowAndFollowsTheSong) {
  TwoPatternSong();
  Cursor(1, 0);
  Keys(Ext(kExtF7));
  EXPECT_EQ(Text(2, 1, 27), "Playing the song, following");
  EXPECT_EQ(Char(29, 1), kFrame);
  ASSERT_TRUE(Shown(0, 5));
  EXPECT_EQ(Attr(2, 9) >> 4, 1);   // row 5
  EXPECT_EQ(Attr(72, 9) >> 4, 1);
  EXPECT_EQ(Attr(2, 8) >> 4, 0);   // row 4
  EXPECT_EQ(CursorRow(), 5);
  EXPECT_EQ(act_x, 14);            // on its track still
  ASSERT_TRUE(Shown(0, 19));
  EXPECT_EQ(act_row, 0);
  ASSERT_TRUE(Shown(0, 20));
  EXPECT_EQ(CursorRow(), 20);
  EXPECT_EQ(act_row, 20);          // the view turned a page
  EXPECT_EQ(Text(0, 4, 2), "14");
  EXPECT_EQ(Attr(2, 4) >> 4, 1);
  ASSERT_TRUE(Shown(1, 2));        // the next pattern shown
  EXPECT_EQ(Text(50, 1, 3), "  1");
  EXPECT_EQ(Text(2, 5, 3), "D 5");  // its row 1, track 0
  EXPECT_EQ(CursorRow(), 2);

  // Following off: the cursor stays; the row shows while it is in view.
  Keys({kKeyCtrlF});
  EXPECT_EQ(Text(2, 1, 16), "Playing the song");
  EXPECT_EQ(Char(18, 1), kFrame);
  Keys(Ext(kExtPgDn));
  Keys(Ext(kExtPgDn));
  Keys(Ext(kExtPgDn));
  EXPECT_EQ(act_row, 44);
  ASSERT_TRUE(Shown(1, 30));
  EXPECT_EQ(act_row, 44);
  for (int y = 4; y < 24; y++) EXPECT_EQ(Attr(2, y) >> 4, 0) << "line " << y;  // rows 44 to 63
  ASSERT_TRUE(Shown(1, 45));
  EXPECT_EQ(Attr(2, 5) >> 4, 1);
  EXPECT_EQ(act_row, 44);
  Keys({kKeyCtrlF});
  Keys(Ext(kExtF8));
  EXPECT_EQ(live_mode, 0);
  EXPECT_EQ(live_row, -1);
  for (int y = 4; y < 24; y++) EXPECT_EQ(Attr(2, y) >> 4, 0) << "line " << y;
  EXPECT_EQ(Char(2, 1), kFrame);
}

// ---- Keys and dialogs while the song plays, into the MPU-401 double ---------

class LiveKeys : public Editor {
 protected:
  void SetUp() override {
    Editor::SetUp();
    OpenBank();
    ResetCommandLoop();
    SetTimer(500);
    InitTimerHandler();
    speed = kSpeed;
    DrawScreen();
  }
  void TearDown() override {
    mpu.on_data = nullptr;
    StopLivePlayback();
    StopPlaying();
    RemoveTimerHandler();
    ResetTimer();
    CloseBank();
    Editor::TearDown();
  }
  // Pattern i plays note 40 + i on channel 2 in row 0.
  void Song(int patterns) {
    for (int16_t i = 0; i < patterns; i++) {
      PATTERN p = Marked(0);
      p.track[3].row[0] = {static_cast<uint8_t>(40 + i), 2, 0x50, 0, 0};
      WriteSlot(i, p);
    }
    num_patterns = static_cast<int16_t>(patterns - 1);
    LoadPattern(0);
  }
  // Queues `keys` from the tick once note-on `note` on channel 2 is sent.
  void KeysAfterNote(uint8_t note, Bytes keys) {
    auto sent = std::make_shared<std::atomic<bool>>(false);
    mpu.on_data = [note, keys, sent](const Bytes& b) {
      if (b.size() >= 3 && b[b.size() - 3] == 0x92 && b[b.size() - 2] == note && !sent->exchange(true))
        machine::QueueKeys(keys);
    };
  }
  static std::vector<int> NotesOn(const Bytes& b) {
    std::vector<int> out;
    for (const Bytes& m : qvxtest::Messages(b)) {
      if (m.size() == 3 && m[0] == 0x92 && m[2] != 0) out.push_back(m[1]);
    }
    return out;
  }
  static void Keys(const Bytes& keys) {
    machine::QueueKeys(keys);
    for (int i = 0; i < 1000 && kbhit(); i++) EditPattern();
  }
};

// The song plays on behind the instrument dialog: it still gets its next
// patterns, and a program change chosen there goes out between the song's
// messages.
TEST_F(LiveKeys, TheSongPlaysOnWhileTheInstrumentDialogIsOpen) {
  Song(3);
  Keys(Ext(kExtF7));
  KeysAfterNote(42, {kKeyEnter, 0, kExtDown, kKeyEnter, kKeyEsc});  // channel 1: program 1, then close
  Keys(Ext(kExtF9));
  EXPECT_EQ(live_mode, 1);
  ASSERT_TRUE(RunUntil([] { return live_mode == 0; }));
  const Bytes b = mpu.Data();
  EXPECT_EQ(NotesOn(b), (std::vector<int>{40, 41, 42}));
  const std::vector<Bytes> m = qvxtest::Messages(b);
  EXPECT_NE(std::find(m.begin(), m.end(), Bytes{0xC1, 1}), m.end());
  EXPECT_EQ(aside_lost, 0u);
}

// Saving, loading and deleting the song stop live playback before their
// dialog opens.
TEST_F(LiveKeys, SongDialogsStopPlaybackFirst) {
  const struct {
    const char* what;
    Bytes keys;
  } cases[] = {
      {"F2 save", Cat({Ext(kExtF2), {kKeyEsc}})},
      {"F3 load", Cat({Ext(kExtF3), {kKeyEsc}})},
      {"Ctrl+F10 delete", Cat({Ext(kExtCtrlF10), {kKeyEsc}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Song(2);
    Keys(Ext(kExtShiftF7));
    ASSERT_TRUE(RunUntil([] { return row_to_play == 3; }));
    mpu.Clear();
    Keys(c.keys);
    EXPECT_EQ(live_mode, 0);
    EXPECT_EQ(playing, 0);
    const std::vector<Bytes> m = qvxtest::Messages(mpu.Data());
    ASSERT_EQ(m.size(), 9u);  // all notes off, and nothing more
    EXPECT_EQ(m[0], (Bytes{0xB1, 0x7B, 0x00}));
    EXPECT_EQ(Char(2, 1), kFrame);
  }
}

// F5 during live playback stops it and plays the song modally from the
// start; F7 again starts from the cursor anew.
TEST_F(LiveKeys, OtherPlaybackKeysReplaceLivePlayback) {
  Song(2);
  Keys(Ext(kExtF7));
  ASSERT_TRUE(RunUntil([] { return pattern_to_play == 1; }));
  mpu.Clear();
  Keys(Ext(kExtF5));
  EXPECT_EQ(live_mode, 0);
  EXPECT_EQ(NotesOn(mpu.Data()), (std::vector<int>{40, 41}));

  act_pattern = 1;
  LoadPattern(1);
  Keys({kKeyCtrlF});  // following off: the cursor stays on row 0
  Keys(Ext(kExtF7));
  ASSERT_TRUE(RunUntil([] { return row_to_play == 2; }));
  mpu.Clear();
  Keys(Ext(kExtF7));  // restarts: all notes off, then pattern 1 again
  ASSERT_TRUE(RunUntil([] { return live_mode == 0; }));
  const std::vector<Bytes> m = qvxtest::Messages(mpu.Data());
  ASSERT_GE(m.size(), 10u);
  EXPECT_EQ(m[0], (Bytes{0xB1, 0x7B, 0x00}));
  EXPECT_EQ(m[9], (Bytes{0x92, 41, 0x50}));
}

// The alternatives that every terminal can send: Esc 7 (or Alt+7) for F7,
// Alt+L (Esc l) for Shift+F7, Alt+M and Esc F9 for Alt+F9, Alt+S for
// Alt+F10, Esc 8 for F8.
TEST_F(LiveKeys, KeyAlternatives) {
  Song(1);
  act_x = 2 + 12 * 4;
  Keys({kKeyEsc, '7'});
  EXPECT_EQ(live_mode, 1);
  Keys({0, kExtAlt1 + 7});  // Alt+8
  EXPECT_EQ(live_mode, 0);
  Keys({kKeyEsc, 'l'});
  EXPECT_EQ(live_mode, 2);
  Keys({kKeyEsc, 'm'});
  EXPECT_EQ(muted_tracks, 1u << 4);
  Keys({kKeyEsc, 0, kExtF9});
  EXPECT_EQ(muted_tracks, 0u);
  Keys({kKeyEsc, 's'});
  EXPECT_EQ(soloed_tracks, 1u << 4);
  Keys({0, ExtAltOf('s')});
  EXPECT_EQ(soloed_tracks, 0u);
  Keys({kKeyEsc, '8'});
  EXPECT_EQ(live_mode, 0);
  EXPECT_EQ(playing, 0);
}

// ---- Edits while the song plays, on the real clock ----------------------------
//
// The timer's own thread runs the tick while the command loop edits: under
// ThreadSanitizer this shows any access of the two that is not ordered by the
// processor. What reaches the MIDI output is whole messages only.

class LiveRealClock : public LiveKeys {
 protected:
  void SetUp() override {
    mpu.sink = nullptr;
    machine::Options o;
    o.midi_out = "none";
    o.terminal = false;
    o.clock = machine::ClockKind::kReal;
    machine::Boot(o);
    mpu.Attach();
    qvxtest::ResetProgramState();
    OpenBank();
    ResetCommandLoop();
    SetTimer(500);
    InitTimerHandler();
    speed = 1;  // a row every tick, a pattern in 128 ms
    DrawScreen();
  }
  // Passes until the song has moved on `rows` rows.
  static bool Rows(int rows) {
    for (int i = 0; i < rows; i++) {
      const uint8_t row = row_to_play;
      if (!RunUntil([row] { return row_to_play != row || live_mode == 0; })) return false;
    }
    return true;
  }
};

TEST_F(LiveRealClock, EditsWhileTheSongPlays) {
  Song(3);
  const Bytes edits[] = {
      {'z'}, {'x'}, Ext(kExtDel), Ext(kExtIns), Ext(kExtAltF9), {'c'}, Ext(kExtAltF10),
      Ext(kExtShiftF4), {kKeyTab}, Ext(kExtShiftF5), {kKeyCtrlZ}, {kKeyCtrlY}, Ext(kExtCtrlF4),
      Ext(kExtF12), Ext(kExtCtrlF5), Ext(kExtF11), Ext(kExtCtrlIns), Ext(kExtCtrlDel), {';'}, {'\''},
      Ext(kExtAltF9), Ext(kExtAltF10), {kKeyCtrlF}, Ext(kExtF12), {'v'}, {kKeyCtrlF}, {'['}, {'b'},
  };
  for (const Bytes& start : {Ext(kExtShiftF7), Ext(kExtF7)}) {
    Keys(start);
    ASSERT_NE(live_mode, 0);
    for (const Bytes& k : edits) {
      ASSERT_TRUE(Rows(3));
      if (live_mode == 0) Keys(start);
      Keys(k);
    }
    Keys(Ext(kExtF8));
    EXPECT_EQ(live_mode, 0);
  }
  for (const Bytes& m : qvxtest::Messages(mpu.Data())) {
    const size_t want = (m[0] & 0xF0) == 0xC0 ? 2 : 3;
    EXPECT_EQ(m.size(), want) << ::testing::PrintToString(m);
  }
  EXPECT_EQ(aside_lost, 0u);
}

}  // namespace
}  // namespace tracktest
