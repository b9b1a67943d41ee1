// Keyboard module: ordinary and extended keys kept apart, case folding and
// the range test.
#include "console/keyb.h"
#include "tests/support/text_screen.h"

namespace consoletest {
namespace {

using KeybModule = TextScreen;

TEST_F(KeybModule, OrdinaryAndExtendedKeysStayApart) {
  machine::QueueKeys({'Q', 0, 0x50, 'P', 0x8E, '7', 0, 0x3B});

  EXPECT_EQ(GetChar(), 0x51);  // Q
  CharToLower();
  EXPECT_EQ(KeyIs(0x71), 1);
  EXPECT_EQ(KeyIs(0x51), 0);
  EXPECT_EQ(key_last_ext, 0);

  EXPECT_EQ(GetChar(), 0);  // Down
  EXPECT_EQ(key_last, 0);
  EXPECT_EQ(key_last_ext, 0x50);
  EXPECT_EQ(KeyExtIs(0x50), 1);
  EXPECT_EQ(KeyIs(0x50), 0);
  EXPECT_EQ(KeyIsBetween(0x30, 0x39), 0);

  EXPECT_EQ(GetChar(), 0x50);  // the letter P, read after Down
  EXPECT_EQ(key_last_ext, 0);
  EXPECT_EQ(KeyExtIs(0x50), 0);
  CharToLower();
  EXPECT_EQ(key_last, 0x70);
  EXPECT_EQ(KeyExtIs(0x50), 0);

  EXPECT_EQ(GetChar(), 0x8E);  // a code page 437 letter is not folded
  CharToLower();
  EXPECT_EQ(key_last, 0x8E);

  EXPECT_EQ(GetChar(), '7');
  EXPECT_EQ(KeyIsBetween(0x30, 0x39), 1);
  EXPECT_EQ(KeyIsBetween(0x61, 0x7A), 0);

  EXPECT_EQ(GetChar(), 0);  // F1
  CharToLower();            // leaves the extended code alone
  EXPECT_EQ(key_last_ext, 0x3B);
  EXPECT_EQ(KeyExtIs(0x3B), 1);
}

TEST_F(KeybModule, CaseFoldingAndRangesOverAllCodes) {
  for (int c = 1; c < 256; ++c) {
    machine::QueueKeys({static_cast<uint8_t>(c)});
    ASSERT_EQ(GetChar(), c);
    CharToLower();
    const int folded = (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
    EXPECT_EQ(key_last, folded) << c;
    EXPECT_EQ(KeyIsBetween(0x30, 0x39), (c >= '0' && c <= '9') ? 1 : 0) << c;
    EXPECT_EQ(KeyIsBetween(0x61, 0x7A), (folded >= 'a' && folded <= 'z') ? 1 : 0) << c;
  }
}

}  // namespace
}  // namespace consoletest
