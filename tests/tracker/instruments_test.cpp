// Instrument and channel dialog, driven by queued keys: the Program Change
// bytes it sends, the list's scrolling limits, the velocities, and what the
// dialog shows. The dialog's screen is captured when the closing full redraw
// first waits for the retrace, before it draws over the dialog.
#include "platform/keycodes.h"
#include "tests/support/editor_fixture.h"

namespace {

struct Snapshot {
  bool taken = false;
  uint8_t cells[4000];
  unsigned reads = 0;
};
Snapshot& Shot() {
  static Snapshot s;
  return s;
}

using qvxtest::Cat;
Bytes Ext(uint8_t code, int n = 1) {
  Bytes out;
  for (int i = 0; i < n; i++) {
    out.push_back(0);
    out.push_back(code);
  }
  return out;
}
const Bytes kEnter = {kKeyEnter};
const Bytes kEsc = {kKeyEsc};
const uint8_t kUp = kExtUp, kDown = kExtDown, kLeft = kExtLeft, kRight = kExtRight, kPgUp = kExtPgUp,
              kPgDn = kExtPgDn;

class Dialog : public EditorFixture {
 protected:
  void SetUp() override {
    EditorFixture::SetUp();
    Shot() = Snapshot();
    machine::MapPort(
        0x3DA,
        [](uint16_t) {
          Snapshot& s = Shot();
          if (!s.taken) {
            std::memcpy(s.cells, VideoMemory(), 4000);
            s.taken = true;
          }
          return static_cast<uint8_t>(s.reads++ % 2 ? 0x08 : 0x00);
        },
        nullptr);
  }
  static void Run(const Bytes& keys) {
    machine::QueueKeys(keys);
    ChooseInstruments();
  }
  static std::string ShotText(int x, int y, int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += static_cast<char>(Shot().cells[y * 160 + (x + i) * 2]);
    return s;
  }
  static uint8_t ShotAttr(int x, int y) { return Shot().cells[y * 160 + x * 2 + 1]; }
};

TEST_F(Dialog, ShowsChannelsVelocitiesAndList) {
  act_channel = 3;
  Run(kEsc);
  ASSERT_TRUE(Shot().taken);
  EXPECT_EQ(ShotText(25, 5, 11), "Instruments");
  EXPECT_EQ(ShotText(50, 4, 9), "MT-32 Ins");
  EXPECT_EQ(ShotText(16, 5, 3), "Vel");
  EXPECT_EQ(ShotText(25, 6, 20), "Channel 0 : <Rhytm> ");
  EXPECT_EQ(ShotText(25, 7, 20), "Channel 1 : SlapBas2");
  EXPECT_EQ(ShotText(25, 14, 20), "Channel 8 : OrcheHit");
  EXPECT_EQ(ShotText(17, 6, 2), "40");
  EXPECT_EQ(ShotText(17, 14, 2), "40");
  EXPECT_EQ(ShotText(50, 5, 12), "000 AcPiano1");
  EXPECT_EQ(ShotText(50, 16, 12), "011 ElecOrg4");
  // The current channel is highlighted (blue), the rest on green; all text white.
  for (int c = 0; c < 9; c++) EXPECT_EQ(ShotAttr(37, 6 + c), c == 3 ? 0x1F : 0x2F) << c;
  for (int i = 0; i < 12; i++) EXPECT_EQ(ShotAttr(54, 5 + i), 0x2F) << i;
  // The editor behind it is darkened; the dialog ends with the editor redrawn.
  EXPECT_EQ(ShotAttr(2, 20), 0x08);
  EXPECT_EQ(act_channel, 3);
  EXPECT_EQ(Text(2, 4, 11), "... . .....");
  EXPECT_TRUE(MidiOut().empty());
}

TEST_F(Dialog, ChoosingSendsAProgramChange) {
  act_channel = 4;
  Run(Cat({kEnter, Ext(kPgDn, 4), Ext(kDown, 8), kEnter, kEsc}));
  EXPECT_EQ(MidiOut(), (Bytes{0xC4, 0x30}));
  EXPECT_EQ(instruments[4], 48);
  EXPECT_EQ(ShotText(37, 10, 8), "StrSect1");
  // The list is redrawn where it was left, without highlight.
  EXPECT_EQ(ShotText(50, 5, 12), "040 EchoBell");
  EXPECT_EQ(ShotAttr(54, 13), 0x2F);
}

TEST_F(Dialog, ListScrollingLimits) {
  struct Case {
    const char* what;
    Bytes keys;
    uint8_t entry;
  };
  const Case cases[] = {
      {"Enter at once", {}, 0},
      {"Up at the top", Ext(kUp), 0},
      {"Down to the last line", Ext(kDown, 11), 11},
      {"Down scrolls after the last line", Ext(kDown, 12), 12},
      {"Down stops at 127", Ext(kDown, 200), 127},
      {"Up scrolls after the first line", Cat({Ext(kDown, 20), Ext(kUp, 15)}), 5},
      {"Page Down twelve times", Ext(kPgDn, 12), 120},
      {"Page Down on the last page goes to its last line", Ext(kPgDn, 13), 127},
      {"Page Down from the last line stops at 127", Cat({Ext(kDown, 11), Ext(kPgDn, 12)}), 127},
      {"Page Down past the end moves the highlight", Cat({Ext(kPgDn, 11), Ext(kDown, 3), Ext(kPgDn)}), 123},
      {"Page Up back", Cat({Ext(kPgDn, 3), Ext(kDown, 2), Ext(kPgUp, 3)}), 2},
      {"Page Up on the first page goes to its first line", Cat({Ext(kDown, 5), Ext(kPgUp)}), 0},
      {"Page Up past the top moves the highlight", Cat({Ext(kDown, 16), Ext(kPgUp)}), 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MidiOut().clear();
    act_channel = 1;
    Run(Cat({kEnter, c.keys, kEnter, kEsc}));
    EXPECT_EQ(MidiOut(), (Bytes{0xC1, c.entry}));
    EXPECT_EQ(instruments[1], c.entry);
  }
}

TEST_F(Dialog, CancelAndRhythm) {
  // Esc in the list sends nothing and keeps the instrument.
  act_channel = 5;
  Run(Cat({kEnter, Ext(kDown, 3), kEsc, kEsc}));
  EXPECT_TRUE(MidiOut().empty());
  EXPECT_EQ(instruments[5], 41);
  // Enter on the rhythm channel opens nothing (a second Enter would choose).
  act_channel = 0;
  Run(Cat({kEnter, kEnter, kEsc}));
  EXPECT_TRUE(MidiOut().empty());
  EXPECT_EQ(instruments[0], 128);
}

TEST_F(Dialog, ListKeepsItsPlaceBetweenChannels) {
  act_channel = 1;
  Run(Cat({kEnter, Ext(kDown, 5), kEnter, Ext(kDown), kEnter, kEnter, kEsc}));
  EXPECT_EQ(MidiOut(), (Bytes{0xC1, 5, 0xC2, 5}));
  EXPECT_EQ(instruments[1], 5);
  EXPECT_EQ(instruments[2], 5);
}

TEST_F(Dialog, VelocitiesAndChannelLimits) {
  act_channel = 1;
  velocities[1] = 127;
  velocities[2] = 0;
  Run(Cat({Ext(kRight), Ext(kDown), Ext(kLeft), Ext(kDown), Ext(kLeft), Ext(kUp, 4), Ext(kRight),
            Ext(kDown, 12), Ext(kLeft, 2), kEsc}));
  EXPECT_EQ(velocities[0], 65);
  EXPECT_EQ(velocities[1], 127);
  EXPECT_EQ(velocities[2], 0);
  EXPECT_EQ(velocities[3], 63);
  EXPECT_EQ(velocities[8], 62);
  EXPECT_EQ(ShotText(17, 6, 2), "41");
  EXPECT_EQ(ShotText(17, 7, 2), "7F");
  EXPECT_EQ(ShotText(17, 8, 2), "00");
  EXPECT_EQ(ShotText(17, 14, 2), "3E");
  EXPECT_EQ(ShotAttr(37, 14), 0x1F);  // channel 8 highlighted at the end
  EXPECT_TRUE(MidiOut().empty());
}

TEST_F(Dialog, ProgramNumbersOutsideTheTableKeepTheLayout) {
  instruments[5] = 200;  // only a song file can hold these
  instruments[6] = 128;
  Run(kEsc);
  EXPECT_EQ(ShotText(25, 11, 21), "Channel 5 : ????????\xB3");
  EXPECT_EQ(ShotText(37, 12, 8), "<Rhytm> ");
}

}  // namespace
