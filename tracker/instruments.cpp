// Instrument and channel setup dialog: the MT-32 tone of channels 1 to 8,
// chosen from a scrolling list of the 128 preset names and sent at once as a
// Program Change, and the default velocity of all nine channels.
#include "tracker/instruments.h"

#include "console/keyb.h"
#include "platform/keycodes.h"
#include "console/textutil.h"
#include "midi/messages.h"
#include "model/song.h"
#include "player/player.h"
#include "tracker/screen.h"

namespace {

constexpr int8_t kWindowBg = 2;
constexpr int8_t kHighlightBg = 1;
constexpr int16_t kListLines = 12;
constexpr int16_t kPresets = 128;                    // the list shows entries 0 to 127
constexpr int16_t kLastFirst = kPresets - kListLines;  // 116: first entry of the last page
constexpr uint8_t kNoHighlight = 255;
// Shown for a program number that names no preset (only a song file can hold one).
const char kUnknownName[] = "????????";

const char* PresetName(int n) { return n >= 0 && n <= 128 ? mt32ins[n] : kUnknownName; }

void DrawChannelLabels() {
  SetTextColor(15);
  SetTextBackground(kWindowBg);
  for (int16_t c = 0; c < 9; c++) {
    Printf(25, static_cast<int16_t>(6 + c), "Channel   :");
    PrintNum(33, static_cast<int16_t>(6 + c), c);
  }
}

void DrawChannelInstruments(int sel) {
  SetTextColor(15);
  for (int16_t c = 0; c < 9; c++) {
    SetTextBackground(c == sel ? kHighlightBg : kWindowBg);
    Printf(37, static_cast<int16_t>(6 + c), c == 0 ? "<Rhytm>" : PresetName(instruments[c]));
  }
}

}  // namespace

void DrawInstrumentList(int16_t first, int16_t sel) {
  SetTextColor(15);
  for (int16_t i = 0; i < kListLines; i++) {
    int n = first + i;
    int16_t y = static_cast<int16_t>(5 + i);
    SetTextBackground(i == sel ? kHighlightBg : kWindowBg);
    char num[4] = {' ', ' ', ' ', 0};
    if (n >= 0 && n <= 999) {
      num[0] = static_cast<char>('0' + n / 100);
      num[1] = static_cast<char>('0' + n / 10 % 10);
      num[2] = static_cast<char>('0' + n % 10);
    }
    Printf(50, y, num);
    Printf(54, y, PresetName(n));
  }
}

void DrawVelocityList() {
  SetTextColor(15);
  SetTextBackground(kWindowBg);
  char hex[3];
  for (int16_t c = 0; c < 9; c++) {
    ByteToHex(velocities[c], hex);
    Printf(17, static_cast<int16_t>(6 + c), hex);
  }
}

namespace {

// The list of the MT-32's preset tones: Up, Down, Page Up and Page Down move
// the highlight (`sel2` on the list's lines from `row`), Enter chooses the
// highlighted tone (true), Esc leaves the list (false).
bool ChooseTone(int8_t& row, int8_t& sel2) {
  for (;;) {
    DrawInstrumentList(row, sel2);
    GetChar();
    if (KeyExtIs(kExtDown)) {
      if (sel2 < kListLines - 1) {
        sel2++;
      } else if (row + kListLines < kPresets) {
        row++;
      }
    } else if (KeyExtIs(kExtUp)) {
      if (sel2 > 0) {
        sel2--;
      } else if (row > 0) {
        row--;
      }
    } else if (KeyExtIs(kExtPgDn)) {
      if (row == kLastFirst) {
        sel2 = kListLines - 1;
      } else {
        int r = row + 10;
        int s = sel2;
        if (r > kLastFirst) {
          s += r - kLastFirst;
          r = kLastFirst;
          if (s > kListLines - 1) s = kListLines - 1;
        }
        row = static_cast<int8_t>(r);
        sel2 = static_cast<int8_t>(s);
      }
    } else if (KeyExtIs(kExtPgUp)) {
      if (row == 0) {
        sel2 = 0;
      } else {
        int r = row - 10;
        int s = sel2;
        if (r < 0) {
          s += r;
          r = 0;
          if (s < 0) s = 0;
        }
        row = static_cast<int8_t>(r);
        sel2 = static_cast<int8_t>(s);
      }
    } else if (KeyIs(kKeyEnter)) {
      return true;
    } else if (KeyIs(kKeyEsc)) {
      return false;
    }
  }
}

}  // namespace

void ChooseInstruments() {
  int8_t sel = static_cast<int8_t>(act_channel >= 0 && act_channel <= 8 ? act_channel : 0);
  int8_t row = 0;
  int8_t sel2 = 0;
  HideCursor();

  DarkenScreen();
  DrawWindow(24, 5, 45, 15, kWindowBg);
  DrawWindow(49, 4, 62, 17, kWindowBg);
  DrawWindow(15, 5, 20, 15, kWindowBg);
  Printf(25, 5, "Instruments");
  Printf(50, 4, "MT-32 Ins");
  Printf(16, 5, "Vel");
  DrawInstrumentList(0, kNoHighlight);
  DrawVelocityList();
  DrawChannelLabels();

  for (;;) {
    DrawChannelInstruments(sel);
    GetChar();
    if (KeyExtIs(kExtUp)) {
      if (sel > 0) sel--;
    } else if (KeyExtIs(kExtDown)) {
      if (sel < 8) sel++;
    } else if (KeyExtIs(kExtLeft)) {
      if (velocities[sel] > 0) velocities[sel]--;
      DrawVelocityList();
    } else if (KeyExtIs(kExtRight)) {
      if (velocities[sel] < 127) velocities[sel]++;
      DrawVelocityList();
    } else if (KeyIs(kKeyEsc)) {
      break;
    } else if (KeyIs(kKeyEnter) && sel != 0) {
      const bool chosen = ChooseTone(row, sel2);
      if (chosen) {
        uint8_t program = static_cast<uint8_t>(row + sel2);
        instruments[sel] = program;
        SendAsideProgramChange(MidiChannel(static_cast<uint8_t>(sel)), program);
      }
      DrawInstrumentList(row, kNoHighlight);
    }
  }

  DrawScreen();
  ShowCursor();
}
