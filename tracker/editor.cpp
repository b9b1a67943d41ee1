// The editor's command loop: one pass reads at most one key and carries out
// its command. Also the cursor's field, the quit confirmation and the modal
// playback of the song (F5) or of the song from the current pattern (F6).
//
// Keys that terminals keep for themselves have alternatives here (see
// tracker/KEYS.md): a lone Esc is a Meta prefix (Esc, then a key, is Alt with
// that key), Esc and a digit 1-9 or 0 and Alt+digit are F1 to F10, and Alt
// letters stand for the Ctrl and Shift function keys, Ctrl+Insert/Delete,
// Ctrl+F10, F11 and F12.
#include "console/keyb.h"
#include "console/textutil.h"
#include "midi/mpu401.h"
#include "model/bank.h"
#include "model/song.h"
#include "platform/pc.h"
#include "player/player.h"
#include "tracker/editor.h"
#include "tracker/qvxtrack.h"

int16_t edit_buffer_in_bank = 0;

namespace {

constexpr int16_t kAuditionPasses = 3000;
// Waits of an idle pass: short while an auditioned note sounds (a pass then
// takes about 200 us, so that 3000 passes last about 0.6 s), long otherwise,
// so that an idle editor costs next to nothing; a key (or a break) ends
// either at once.
constexpr unsigned kIdleWaitAudition = 140;
constexpr unsigned kIdleWait = 100000;
constexpr unsigned kPlayWait = 1000;

// Extended codes of the key table.
enum : uint8_t {
  kExtF2 = 0x3C, kExtF3 = 0x3D, kExtF5 = 0x3F, kExtF6 = 0x40, kExtF8 = 0x42,
  kExtF9 = 0x43, kExtF10 = 0x44, kExtHome = 0x47, kExtUp = 0x48, kExtPgUp = 0x49,
  kExtLeft = 0x4B, kExtRight = 0x4D, kExtEnd = 0x4F, kExtDown = 0x50, kExtPgDn = 0x51,
  kExtIns = 0x52, kExtDel = 0x53, kExtShiftF3 = 0x56, kExtShiftF4 = 0x57,
  kExtShiftF5 = 0x58, kExtCtrlF3 = 0x60, kExtCtrlF4 = 0x61, kExtCtrlF5 = 0x62,
  kExtCtrlF10 = 0x67, kExtAltF3 = 0x6A, kExtAltF4 = 0x6B, kExtAltF5 = 0x6C,
  kExtCtrlIns = 0x92, kExtCtrlDel = 0x93, kExtF11 = 0x85, kExtF12 = 0x86,
  kExtAltUp = 0x98, kExtAltLeft = 0x9B, kExtAltRight = 0x9D, kExtAltDown = 0xA0,
  kExtAltIns = 0xA2, kExtAltDel = 0xA3,
};

// A lone Esc was read and waits for the key it modifies.
bool esc_pending = false;
// The key waiting after playback is the one that stopped it: an Esc then
// only stops playback and starts no prefix.
bool key_stopped_playback = false;

// Alt codes of the letters a to z (scan codes of the letter keys).
constexpr uint8_t kAltLetter[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

uint8_t AltOfLetter(char c) { return kAltLetter[c - 'a']; }

// The Alt form of an extended key, or 0 when it has none.
uint8_t AltOfExtended(uint8_t ext) {
  if (ext >= 0x3B && ext <= 0x44) return static_cast<uint8_t>(ext - 0x3B + 0x68);  // F1-F10
  switch (ext) {
    case 0x85: return 0x8B;  // F11
    case 0x86: return 0x8C;  // F12
    case kExtHome: return 0x97;
    case kExtUp: return kExtAltUp;
    case kExtPgUp: return 0x99;
    case kExtLeft: return kExtAltLeft;
    case kExtRight: return kExtAltRight;
    case kExtEnd: return 0x9F;
    case kExtDown: return kExtAltDown;
    case kExtPgDn: return 0xA1;
    case kExtIns: return kExtAltIns;
    case kExtDel: return kExtAltDel;
    default: return 0;
  }
}

// The Alt letter alternatives: the key of the table each one stands for.
struct Alternative {
  uint8_t alt;   // Alt+letter extended code
  uint8_t ext;   // extended code of the key it stands for
};
constexpr Alternative kAlternatives[] = {
    {0x2D, kExtAltF3},    // Alt+X  clear block
    {0x2E, kExtAltF4},    // Alt+C  copy block
    {0x2F, kExtAltF5},    // Alt+V  paste block
    {0x13, kExtShiftF3},  // Alt+R  clear track
    {0x14, kExtShiftF4},  // Alt+T  copy track
    {0x15, kExtShiftF5},  // Alt+Y  paste track
    {0x21, kExtCtrlF3},   // Alt+F  clear all tracks
    {0x22, kExtCtrlF4},   // Alt+G  copy pattern
    {0x23, kExtCtrlF5},   // Alt+H  paste pattern
    {0x17, kExtCtrlIns},  // Alt+I  insert pattern
    {0x20, kExtCtrlDel},  // Alt+D  delete pattern
    {0x31, kExtF12},      // Alt+N  next pattern
    {0x19, kExtF11},      // Alt+P  previous pattern
    {0x25, kExtCtrlF10},  // Alt+K  delete song
    {0x10, kExtF10},      // Alt+Q  quit
};

void SetExtendedKey(uint8_t ext) {
  key_last = 0;
  key_last_ext = ext;
}

// Turns the key just read into the key of the table it stands for. Returns
// false when the key is used up here (an Esc prefix started or cancelled).
bool TranslateKey() {
  const bool stopped_playback = key_stopped_playback;
  key_stopped_playback = false;
  if (esc_pending) {
    esc_pending = false;
    if (KeyIs(0x1B)) return false;  // Esc Esc: nothing
    if (KeyIsBetween('a', 'z')) {
      SetExtendedKey(AltOfLetter(static_cast<char>(key_last)));
    } else if (KeyIsBetween('1', '9')) {
      SetExtendedKey(static_cast<uint8_t>(0x3B + key_last - '1'));  // F1-F9
    } else if (KeyIs('0')) {
      SetExtendedKey(kExtF10);
    } else if (key_last == 0) {
      const uint8_t alt = AltOfExtended(key_last_ext);
      if (alt != 0) SetExtendedKey(alt);
    } else {
      SetExtendedKey(0);  // Alt with some other key: no command
    }
  } else if (KeyIs(0x1B)) {
    esc_pending = !stopped_playback;
    return false;
  }
  if (key_last == 0) {
    if (key_last_ext >= 0x78 && key_last_ext <= 0x81) {  // Alt+1 to Alt+0
      SetExtendedKey(static_cast<uint8_t>(key_last_ext - 0x78 + 0x3B));
    } else {
      for (const Alternative& a : kAlternatives) {
        if (key_last_ext == a.alt) {
          SetExtendedKey(a.ext);
          break;
        }
      }
    }
  }
  return true;
}

void SwitchPattern(int16_t to) {
  StorePattern(act_pattern);
  edit_buffer_in_bank = 1;
  act_pattern = to;
  LoadPattern(act_pattern);
  edit_buffer_in_bank = 0;
  DrawPattern();
  DrawEffectsPattern();
  DrawInfo();
}

void PlaySong(int16_t from_current) {
  StorePattern(act_pattern);
  edit_buffer_in_bank = 1;
  DrawWindow(23, 10, 57, 12, 4);
  Printf(25, 11, "Press any key to stop playing...");
  const int16_t from = from_current ? act_pattern : 0;
  for (;;) {
    if (kbhit()) break;
    StartPlaying(from);
    if (playing == 2) break;
    ReleaseTimeSlice(kPlayWait);
  }
  StopPlaying();
  LoadPattern(act_pattern);
  edit_buffer_in_bank = 0;
  key_stopped_playback = kbhit() != 0;
  DrawScreen();
}

}  // namespace

void AuditionOff() {
  if (note_on == 0) return;
  MPU_Write(static_cast<uint8_t>(note_on_chan == 0 ? 0x99 : 0x90 + note_on_chan));
  MPU_Write(note_on);
  MPU_Write(0x00);
  note_on = 0;
  note_on_time = 0;
}

void ResetCommandLoop() {
  esc_pending = false;
  key_stopped_playback = false;
  edit_buffer_in_bank = 0;
}

void GetActualColumn() {
  switch (act_x % 12) {
    case 2: act_column = 0; break;
    case 4: act_column = 1; break;
    case 6: act_column = 2; break;
    case 8: act_column = 3; break;
    case 9: act_column = 4; break;
    case 10: act_column = 5; break;
    case 11: act_column = 6; break;
    case 0: act_column = 7; break;
    default: break;
  }
}

int16_t ConfirmBox(const char* question) {
  bool ok = false;
  HideCursor();
  DarkenScreen();
  DrawWindow(25, 10, 55, 14, 2);
  Printf(27, 11, question);
  for (;;) {
    SetTextBackground(ok ? 1 : 2);
    Printf(31, 13, " OK ");
    SetTextBackground(ok ? 2 : 1);
    Printf(41, 13, " Cancel ");
    GetChar();
    if (KeyExtIs(kExtRight)) {
      ok = false;
    } else if (KeyExtIs(kExtLeft)) {
      ok = true;
    } else if (KeyIs(0x0D)) {
      break;
    } else if (KeyIs(0x1B)) {
      ok = false;
      break;
    }
  }
  return ok ? 1 : 0;
}

void DecideOnExit() {
  const int16_t x = act_x;
  const int16_t y = act_y;
  if (ConfirmBox("Do you really want to quit?")) quit = 1;
  act_x = x;
  act_y = y;
  DrawScreen();
  ShowCursor();
}

void EditPattern() {
  GetActualColumn();

  if (note_on != 0) {
    note_on_time++;
    if (note_on_time >= kAuditionPasses) AuditionOff();
  }

  if (!kbhit()) {
    ReleaseTimeSlice(note_on != 0 ? kIdleWaitAudition : kIdleWait);
    return;
  }

  const auto k = static_cast<int8_t>(GetChar());
  CharToLower();
  if (!TranslateKey()) {
    GotoXY(static_cast<uint8_t>(act_x), static_cast<uint8_t>(act_y));
    return;
  }

  const auto track = static_cast<uint8_t>(act_track + (act_x - 2) / 12);

  if (KeyExtIs(kExtDown)) {
    if (act_y < 23) {
      act_y++;
    } else if (act_row + 20 < 64) {
      act_row++;
      DrawPattern();
      DrawEffectsPattern();
    }
  } else if (KeyExtIs(kExtUp)) {
    if (act_y > 4) {
      act_y--;
    } else if (act_row > 0) {
      act_row--;
      DrawPattern();
      DrawEffectsPattern();
    }
  } else if (KeyExtIs(kExtRight)) {
    if (act_x < 72) {
      act_x = static_cast<int16_t>(act_x + ((act_column <= 2 || act_column == 7) ? 2 : 1));
    } else if (act_track + 6 < 12) {
      act_track++;
      act_x = static_cast<int16_t>(2 + 12 * ((act_x - 2) / 12));
      DrawPattern();
    }
  } else if (KeyExtIs(kExtLeft)) {
    if (act_x > 2) {
      act_x = static_cast<int16_t>(act_x - (act_column <= 3 ? 2 : 1));
    } else if (act_track > 0) {
      act_track--;
      act_x = static_cast<int16_t>(12 + 12 * ((act_x - 2) / 12));
      DrawPattern();
    }
  } else if (KeyIs(0x09)) {
    if (act_x < 61) {
      act_x = static_cast<int16_t>(2 + 12 * ((act_x - 2) / 12 + 1));
    } else if (act_track + 6 < 12) {
      act_track++;
      act_x = static_cast<int16_t>(2 + 12 * ((act_x - 2) / 12));
      DrawPattern();
    }
  } else if (KeyExtIs(kExtPgDn)) {
    if (act_row < 44) {
      act_row = static_cast<int16_t>(act_row + 16);
      if (act_row > 44) {
        act_y = static_cast<int16_t>(act_y + act_row - 44);
        if (act_y > 23) act_y = 23;
        act_row = 44;
      }
    } else {
      act_y = static_cast<int16_t>(act_y + 16);
      if (act_y > 23) act_y = 23;
    }
    DrawPattern();
    DrawEffectsPattern();
  } else if (KeyExtIs(kExtPgUp)) {
    if (act_row > 0) {
      act_row = static_cast<int16_t>(act_row - 16);
      if (act_row < 0) {
        act_y = static_cast<int16_t>(act_y + act_row);
        if (act_y < 4) act_y = 4;
        act_row = 0;
      }
    } else {
      act_y = static_cast<int16_t>(act_y - 16);
      if (act_y < 4) act_y = 4;
    }
    DrawPattern();
    DrawEffectsPattern();
  } else if (KeyExtIs(kExtHome)) {
    if (act_track > 0) {
      act_track = 0;
      act_x = 2;
      DrawPattern();
    } else {
      act_x = 2;
    }
  } else if (KeyExtIs(kExtEnd)) {
    if (act_track + 6 < 12) {
      act_track = 6;
      act_x = 62;
      DrawPattern();
    } else if (act_x < 62) {
      act_x = 62;
    }
  } else if (KeyExtIs(kExtDel)) {
    DeleteRecord(track);
  } else if (KeyExtIs(kExtAltDel)) {
    DeleteRecord(255);
  } else if (KeyExtIs(kExtIns)) {
    InsertRecord(track);
  } else if (KeyExtIs(kExtAltIns)) {
    InsertRecord(255);
  } else if (KeyExtIs(kExtShiftF3)) {
    ClearTrack(track);
  } else if (KeyExtIs(kExtCtrlF3)) {
    ClearTrack(255);
  } else if (KeyExtIs(kExtShiftF4)) {
    selection = {track, track, 0, 63, 2};
    CopySelection();
  } else if (KeyExtIs(kExtShiftF5)) {
    if (sel_made.type == 2) PasteSelection();
  } else if (KeyExtIs(kExtCtrlF4)) {
    selection = {0, 11, 0, 63, 3};
    CopySelection();
  } else if (KeyExtIs(kExtCtrlF5)) {
    if (sel_made.type == 3) PasteSelection();
  } else if (KeyExtIs(kExtAltUp)) {
    MakeSelection(0);
  } else if (KeyExtIs(kExtAltRight)) {
    MakeSelection(1);
  } else if (KeyExtIs(kExtAltDown)) {
    MakeSelection(2);
  } else if (KeyExtIs(kExtAltLeft)) {
    MakeSelection(3);
  } else if (KeyExtIs(kExtAltF3)) {
    if (sel_made.type == 1) ClearSelection();
  } else if (KeyExtIs(kExtAltF4)) {
    CopySelection();
  } else if (KeyExtIs(kExtAltF5)) {
    if (sel_made.type == 1) PasteSelection();
  } else if (KeyIs('[')) {
    if (act_channel > 0) {
      act_channel--;
      DrawInfo();
    }
  } else if (KeyIs(']')) {
    if (act_channel < 8) {
      act_channel++;
      DrawInfo();
    }
  } else if (KeyIs('-')) {
    if (act_octave > 0) {
      act_octave--;
      DrawInfo();
    }
  } else if (KeyIs('+')) {
    if (act_octave < 9) {
      act_octave++;
      DrawInfo();
    }
  } else if (KeyIs(';')) {
    if (speed > 1) {
      speed--;
      DrawInfo();
    }
  } else if (KeyIs('\'')) {
    if (speed < 200) {
      speed++;
      DrawInfo();
    }
  } else if (KeyIsBetween('a', 'z') || KeyIsBetween('0', '9') || KeyIs(',') || KeyIs('.') ||
             KeyIs('/')) {
    EditNotes(k);
  } else if (KeyExtIs(kExtCtrlIns)) {
    InsertPattern();
  } else if (KeyExtIs(kExtCtrlDel)) {
    DeletePattern();
  } else if (KeyExtIs(kExtF12)) {
    if (act_pattern < num_patterns) SwitchPattern(static_cast<int16_t>(act_pattern + 1));
  } else if (KeyExtIs(kExtF11)) {
    if (act_pattern > 0) SwitchPattern(static_cast<int16_t>(act_pattern - 1));
  } else if (KeyExtIs(kExtF5)) {
    PlaySong(0);
  } else if (KeyExtIs(kExtF6)) {
    PlaySong(1);
  } else if (KeyExtIs(kExtF8)) {
    StopPlaying();
  } else if (KeyExtIs(kExtF2)) {
    SaveSong();
  } else if (KeyExtIs(kExtF3)) {
    LoadSong();
  } else if (KeyExtIs(kExtF9)) {
    ChooseInstruments();
  } else if (KeyExtIs(kExtCtrlF10)) {
    DeleteSong();
  } else if (KeyExtIs(kExtF10)) {
    DecideOnExit();
  }

  GotoXY(static_cast<uint8_t>(act_x), static_cast<uint8_t>(act_y));
}
