// The clipboard through the command loop: keys queued on the keyboard, a
// pattern bank in extended memory, and the clipboard carried from one
// pattern to another.
#include "platform/keycodes.h"
#include "tests/support/editor_fixture.h"
#include "tracker/editor.h"

namespace {

using qvxtest::Cat;
using qvxtest::Ext;

class CommandLoop : public EditorFixture {
 protected:
  void SetUp() override {
    EditorFixture::SetUp();
    OpenBank();
    ResetCommandLoop();
    num_patterns = 2;
    DrawScreen();
  }
  void TearDown() override {
    CloseBank();
    EditorFixture::TearDown();
  }
};

constexpr uint8_t kDown = kExtDown, kUp = kExtUp, kAltDown = kExtAltDown, kAltRight = kExtAltRight,
                  kAltF4 = kExtAltF4, kAltF5 = kExtAltF5, kF11 = kExtF11, kF12 = kExtF12,
                  kShiftF5 = kExtShiftF5, kCtrlF4 = kExtCtrlF4, kCtrlF5 = kExtCtrlF5, kTab = kKeyTab;

TEST_F(CommandLoop, BlockClipboardSurvivesAPatternSwitch) {
  // Pattern 0: a note on track 0, rows 0 and 1, typed through the loop.
  Press({'z', 'x'});
  EXPECT_EQ(Get(0, 0), (Cell{36, 1, 0xFF, 0, 0}));
  EXPECT_EQ(Get(0, 1), (Cell{38, 1, 0xFF, 0, 0}));
  // Mark rows 0 to 2 of tracks 0 and 1 and copy them.
  Press(Cat({Ext(kUp), Ext(kUp), Ext(kAltDown), Ext(kAltDown), Ext(kAltDown), Ext(kAltRight), Ext(kAltF4)}));
  EXPECT_EQ(sel_made.type, 1);
  EXPECT_EQ(sel_made.y2, 2);
  EXPECT_EQ(sel_made.x2, 1);
  // Pattern 1: paste at track 2, row 10.
  Press(Ext(kF12));
  ASSERT_EQ(act_pattern, 1);
  EXPECT_EQ(Get(0, 0), kEmpty);
  for (int i = 0; i < 8; i++) Press(Ext(kDown));
  Press(Cat({{kTab}, Ext(kAltF5)}));
  EXPECT_EQ(Get(2, 10), (Cell{36, 1, 0xFF, 0, 0}));
  EXPECT_EQ(Get(2, 11), (Cell{38, 1, 0xFF, 0, 0}));
  EXPECT_EQ(Text(26, 14, 11), "C 3 1 .....");
  // The paste keys of the other clipboard types do nothing with a block.
  PATTERN before = pattern;
  Press(Cat({Ext(kShiftF5), Ext(kCtrlF5)}));
  EXPECT_EQ(0, std::memcmp(&before, &pattern, sizeof pattern));
  // Back on pattern 0 the original is unchanged; pattern 1 kept its paste.
  Press(Ext(kF11));
  EXPECT_EQ(Get(0, 0), (Cell{36, 1, 0xFF, 0, 0}));
  EXPECT_EQ(Get(2, 10), kEmpty);
  Press(Ext(kF12));
  EXPECT_EQ(Get(2, 11), (Cell{38, 1, 0xFF, 0, 0}));
}

TEST_F(CommandLoop, WholePatternGoesToAnotherPattern) {
  Press({'q', 'w', 'e'});
  pattern.track[1].effect[0] = {0x56, 0x12};
  Press(Ext(kCtrlF4));
  EXPECT_EQ(sel_made.type, 3);
  Press(Cat({Ext(kF12), Ext(kF12), Ext(kAltF5), Ext(kShiftF5)}));  // wrong paste keys: nothing
  ASSERT_EQ(act_pattern, 2);
  EXPECT_EQ(Get(0, 0), kEmpty);
  Press(Ext(kCtrlF5));
  EXPECT_EQ(Get(0, 0), (Cell{48, 1, 0xFF, 0, 0}));
  EXPECT_EQ(Get(0, 2), (Cell{52, 1, 0xFF, 0, 0}));
  EXPECT_EQ(pattern.track[1].effect[0].type, 0);  // lanes are not copied
}

}  // namespace
