// The editor's command loop: one pass reads at most one key and carries out
// its command, found in the command table below. Also the cursor's field,
// the quit confirmation, switching patterns and the modal playback of the
// song (F5) or of the song from the current pattern (F6). Live playback (F7,
// Shift+F7, live.h) runs beside the loop: each pass serves it, and every
// command is followed by passing its edits on to the play buffers.
//
// The table lists the keys in the order of the editor's key reference, one
// row per key and condition: a pass carries out the action of the first row
// whose key is the key read and whose condition holds (a row without a
// condition always holds). Rows of one key follow each other, so a second
// row is the "otherwise" of the first. A key that matches no row does
// nothing. The cursor track and row are those before the key.
//
// A row also says what its command may change of the song, so that the
// command becomes one step of the undo history, and whether it is modal (a
// dialog or playback), which switches the auditioned note off first.
#include "tracker/editor.h"

#include "console/keyb.h"
#include "platform/keycodes.h"
#include "console/textutil.h"
#include "model/bank.h"
#include "model/song.h"
#include "platform/pc.h"
#include "player/player.h"
#include "tracker/altkeys.h"
#include "tracker/block.h"
#include "tracker/dialogs.h"
#include "tracker/help.h"
#include "tracker/instruments.h"
#include "tracker/live.h"
#include "tracker/notes.h"
#include "tracker/patterns.h"
#include "tracker/rows.h"
#include "tracker/screen.h"
#include "tracker/songdlg.h"
#include "tracker/undo.h"
#include "tracker/unsaved.h"

namespace {

constexpr int16_t kAuditionPasses = 3000;
// Waits of an idle pass: short while an auditioned note sounds (a pass then
// takes about 200 us, so that 3000 passes last about 0.6 s), about until the
// next row while live playback runs, long otherwise, so that an idle editor
// costs next to nothing; a key (or a break) ends each at once.
constexpr unsigned kIdleWaitAudition = 140;
constexpr unsigned kIdleWait = 100000;

// The key of a table row: an ordinary key's character code, or kExtended
// plus an extended code.
using KeyCode = uint16_t;
constexpr KeyCode kExtended = 0x100;
constexpr KeyCode Ext(uint8_t code) { return static_cast<KeyCode>(kExtended | code); }

// The key read by this pass, as table code, and as read before folding.
KeyCode key_code = 0;
int8_t key_read = 0;

KeyCode KeyRead() {
  return key_last != 0 ? KeyCode{key_last} : Ext(key_last_ext);
}

// The cursor track (0 to 11).
uint8_t CursorTrackIndex() { return static_cast<uint8_t>(CursorTrack()); }

void RedrawGridAndLane() {
  DrawPattern();
  DrawEffectsPattern();
}

// ---- Conditions ----------------------------------------------------------------

bool CursorAboveLastLine() { return act_y < 23; }
bool ViewAboveEnd() { return act_row + 20 < 64; }
bool CursorBelowFirstLine() { return act_y > 4; }
bool ViewBelowStart() { return act_row > 0; }
bool CursorLeftOfLastField() { return act_x < 72; }
bool TracksRightOfView() { return act_track + 6 < 12; }
bool CursorRightOfFirstField() { return act_x > 2; }
bool TracksLeftOfView() { return act_track > 0; }
bool CursorLeftOfLastTrack() { return act_x < 61; }
bool ViewAboveLastPage() { return act_row < 44; }
bool CursorLeftOfLastNote() { return act_x < 62; }
bool ClipboardHoldsBlock() { return sel_made.type == 1; }
bool ClipboardHoldsTrack() { return sel_made.type == 2; }
bool ClipboardHoldsPattern() { return sel_made.type == 3; }
bool ChannelAboveLowest() { return act_channel > 0; }
bool ChannelBelowHighest() { return act_channel < 8; }
bool OctaveAboveLowest() { return act_octave > 0; }
bool OctaveBelowHighest() { return act_octave < 9; }
bool SpeedAboveLowest() { return speed > 1; }
bool SpeedBelowHighest() { return speed < 200; }
bool PatternBeforeLast() { return act_pattern < num_patterns; }
bool PatternAfterFirst() { return act_pattern > 0; }

// ---- Actions ---------------------------------------------------------------------

void CursorDown() { act_y++; }
void ScrollDown() {
  act_row++;
  RedrawGridAndLane();
}
void CursorUp() { act_y--; }
void ScrollUp() {
  act_row--;
  RedrawGridAndLane();
}
void NextField() {
  act_x = static_cast<int16_t>(act_x + ((act_column <= 2 || act_column == 7) ? 2 : 1));
}
// Shows the next track; the cursor goes to the note field of the sixth track shown.
void ShowNextTrack() {
  act_track++;
  act_x = static_cast<int16_t>(2 + 12 * ((act_x - 2) / 12));
  DrawPattern();
}
void PreviousField() { act_x = static_cast<int16_t>(act_x - (act_column <= 3 ? 2 : 1)); }
// Shows the previous track; the cursor goes to field 7 of the first track shown.
void ShowPreviousTrack() {
  act_track--;
  act_x = static_cast<int16_t>(12 + 12 * ((act_x - 2) / 12));
  DrawPattern();
}
void NextTrackNote() { act_x = static_cast<int16_t>(2 + 12 * ((act_x - 2) / 12 + 1)); }
void PageDownView() {
  act_row = static_cast<int16_t>(act_row + 16);
  if (act_row > 44) {
    act_y = static_cast<int16_t>(act_y + act_row - 44);
    if (act_y > 23) act_y = 23;
    act_row = 44;
  }
  RedrawGridAndLane();
}
void PageDownCursor() {
  act_y = static_cast<int16_t>(act_y + 16);
  if (act_y > 23) act_y = 23;
  RedrawGridAndLane();
}
void PageUpView() {
  act_row = static_cast<int16_t>(act_row - 16);
  if (act_row < 0) {
    act_y = static_cast<int16_t>(act_y + act_row);
    if (act_y < 4) act_y = 4;
    act_row = 0;
  }
  RedrawGridAndLane();
}
void PageUpCursor() {
  act_y = static_cast<int16_t>(act_y - 16);
  if (act_y < 4) act_y = 4;
  RedrawGridAndLane();
}
void ShowFirstTracks() {
  act_track = 0;
  act_x = 2;
  DrawPattern();
}
void FirstTrackNote() { act_x = 2; }
void ShowLastTracks() {
  act_track = 6;
  act_x = 62;
  DrawPattern();
}
void LastTrackNote() { act_x = 62; }
void DeleteRow() { DeleteRecord(CursorTrackIndex()); }
void DeleteRowAllTracks() { DeleteRecord(kAllTracks); }
void InsertRow() { InsertRecord(CursorTrackIndex()); }
void InsertRowAllTracks() { InsertRecord(kAllTracks); }
void ClearCursorTrack() { ClearTrack(CursorTrackIndex()); }
void ClearAllTracks() { ClearTrack(kAllTracks); }
void CopyTrack() {
  const uint8_t track = CursorTrackIndex();
  selection = {track, track, 0, 63, 2};
  CopySelection();
}
void CopyPattern() {
  selection = {0, 11, 0, 63, 3};
  CopySelection();
}
void SelectUp() { MakeSelection(0); }
void SelectRight() { MakeSelection(1); }
void SelectDown() { MakeSelection(2); }
void SelectLeft() { MakeSelection(3); }
void ChannelDown() {
  act_channel--;
  DrawInfo();
}
void ChannelUp() {
  act_channel++;
  DrawInfo();
}
void OctaveDown() {
  act_octave--;
  DrawInfo();
}
void OctaveUp() {
  act_octave++;
  DrawInfo();
}
void SpeedDown() {
  speed--;
  DrawInfo();
}
void SpeedUp() {
  speed++;
  DrawInfo();
}
// The key as read, so that a capital letter arrives as a capital.
void EnterKey() { EditNotes(key_read); }

void SwitchPattern(int16_t to) {
  SwitchEditPattern(to);
  DrawPattern();
  DrawEffectsPattern();
  DrawInfo();
}
void NextPattern() { SwitchPattern(static_cast<int16_t>(act_pattern + 1)); }
void PreviousPattern() { SwitchPattern(static_cast<int16_t>(act_pattern - 1)); }

// Plays the song from pattern `from` until a key (left waiting) or its end.
// Between its refills the loop waits about until the next row.
void PlayFrom(int16_t from) {
  StopLivePlayback();
  StorePattern(act_pattern);
  edit_buffer_in_bank = 1;
  DrawWindow(23, 10, 57, 12, 4);
  Printf(25, 11, "Press any key to stop playing...");
  for (;;) {
    if (kbhit()) break;
    StartPlaying(from);
    if (playing == 2) break;
    WaitForNextRow();
  }
  StopPlaying();
  LoadPattern(act_pattern);
  edit_buffer_in_bank = 0;
  KeyStoppedPlayback(kbhit() != 0 ? 1 : 0);
  DrawScreen();
}
void PlaySong() { PlayFrom(0); }
void PlayFromCurrent() { PlayFrom(act_pattern); }

// F8: stops live playback, or (when none runs) only sends all-notes-off.
void Stop() {
  if (live_mode != 0) {
    StopLivePlayback();
  } else {
    StopPlaying();
  }
}

// The dialogs that save, load or delete the song stop live playback first.
void Save() {
  StopLivePlayback();
  SaveSong();
}
void Load() {
  StopLivePlayback();
  LoadSong();
}
void Delete() {
  StopLivePlayback();
  DeleteSong();
}

// ---- The command table ---------------------------------------------------------------

struct Command {
  KeyCode first;         // the key, or the first of a range of keys
  KeyCode last;          // the last key of the range (first for one key)
  bool (*condition)();   // nullptr: always
  void (*action)();
  Change change;         // what the command may change of the song
  bool modal;            // a dialog or playback: the audition ends first
};

constexpr Command Key(KeyCode k, bool (*condition)(), void (*action)(), Change change = Change::kNothing) {
  return {k, k, condition, action, change, false};
}
constexpr Command Keys(KeyCode first, KeyCode last, void (*action)(), Change change) {
  return {first, last, nullptr, action, change, false};
}
constexpr Command Modal(KeyCode k, void (*action)(), Change change = Change::kNothing) {
  return {k, k, nullptr, action, change, true};
}

constexpr Command kCommands[] = {
    Key(Ext(kExtDown), CursorAboveLastLine, CursorDown),
    Key(Ext(kExtDown), ViewAboveEnd, ScrollDown),
    Key(Ext(kExtUp), CursorBelowFirstLine, CursorUp),
    Key(Ext(kExtUp), ViewBelowStart, ScrollUp),
    Key(Ext(kExtRight), CursorLeftOfLastField, NextField),
    Key(Ext(kExtRight), TracksRightOfView, ShowNextTrack),
    Key(Ext(kExtLeft), CursorRightOfFirstField, PreviousField),
    Key(Ext(kExtLeft), TracksLeftOfView, ShowPreviousTrack),
    Key(kKeyTab, CursorLeftOfLastTrack, NextTrackNote),
    Key(kKeyTab, TracksRightOfView, ShowNextTrack),
    Key(Ext(kExtPgDn), ViewAboveLastPage, PageDownView),
    Key(Ext(kExtPgDn), nullptr, PageDownCursor),
    Key(Ext(kExtPgUp), ViewBelowStart, PageUpView),
    Key(Ext(kExtPgUp), nullptr, PageUpCursor),
    Key(Ext(kExtHome), TracksLeftOfView, ShowFirstTracks),
    Key(Ext(kExtHome), nullptr, FirstTrackNote),
    Key(Ext(kExtEnd), TracksRightOfView, ShowLastTracks),
    Key(Ext(kExtEnd), CursorLeftOfLastNote, LastTrackNote),
    Key(Ext(kExtDel), nullptr, DeleteRow, Change::kPattern),
    Key(Ext(kExtAltDel), nullptr, DeleteRowAllTracks, Change::kPattern),
    Key(Ext(kExtIns), nullptr, InsertRow, Change::kPattern),
    Key(Ext(kExtAltIns), nullptr, InsertRowAllTracks, Change::kPattern),
    Key(Ext(kExtShiftF3), nullptr, ClearCursorTrack, Change::kPattern),
    Key(Ext(kExtCtrlF3), nullptr, ClearAllTracks, Change::kPattern),
    Key(Ext(kExtShiftF4), nullptr, CopyTrack),
    Key(Ext(kExtShiftF5), ClipboardHoldsTrack, PasteSelection, Change::kPattern),
    Key(Ext(kExtCtrlF4), nullptr, CopyPattern),
    Key(Ext(kExtCtrlF5), ClipboardHoldsPattern, PasteSelection, Change::kPattern),
    Key(Ext(kExtAltUp), nullptr, SelectUp),
    Key(Ext(kExtAltRight), nullptr, SelectRight),
    Key(Ext(kExtAltDown), nullptr, SelectDown),
    Key(Ext(kExtAltLeft), nullptr, SelectLeft),
    Key(Ext(kExtAltF3), ClipboardHoldsBlock, ClearSelection, Change::kPattern),
    Key(Ext(kExtAltF4), nullptr, CopySelection),
    Key(Ext(kExtAltF5), ClipboardHoldsBlock, PasteSelection, Change::kPattern),
    Key('[', ChannelAboveLowest, ChannelDown),
    Key(']', ChannelBelowHighest, ChannelUp),
    Key('-', OctaveAboveLowest, OctaveDown),
    Key('+', OctaveBelowHighest, OctaveUp),
    Key(';', SpeedAboveLowest, SpeedDown, Change::kHeader),
    Key('\'', SpeedBelowHighest, SpeedUp, Change::kHeader),
    Keys('a', 'z', EnterKey, Change::kCell),
    Keys('0', '9', EnterKey, Change::kCell),
    Key(',', nullptr, EnterKey, Change::kCell),
    Key('.', nullptr, EnterKey, Change::kCell),
    Key('/', nullptr, EnterKey, Change::kCell),
    Key(kKeyCtrlZ, nullptr, Undo),
    Key(kKeyCtrlY, nullptr, Redo),
    Key(Ext(kExtCtrlIns), nullptr, InsertPattern, Change::kInsertPattern),
    Key(Ext(kExtCtrlDel), nullptr, DeletePattern, Change::kDeletePattern),
    Key(Ext(kExtF12), PatternBeforeLast, NextPattern),
    Key(Ext(kExtF11), PatternAfterFirst, PreviousPattern),
    Modal(Ext(kExtF5), PlaySong),
    Modal(Ext(kExtF6), PlayFromCurrent),
    Key(Ext(kExtF7), nullptr, PlayLiveSong),
    Key(Ext(kExtShiftF7), nullptr, PlayLiveLoop),
    Key(Ext(kExtF8), nullptr, Stop),
    Key(kKeyCtrlF, nullptr, ToggleFollow),
    Key(Ext(kExtAltF9), nullptr, ToggleMute),
    Key(Ext(kExtAltF10), nullptr, ToggleSolo),
    Modal(Ext(kExtF1), ShowHelp),
    Modal(Ext(kExtF2), Save),
    Modal(Ext(kExtF3), Load),
    Modal(Ext(kExtF9), ChooseInstruments, Change::kHeader),
    Modal(Ext(kExtCtrlF10), Delete, Change::kSong),
    Modal(Ext(kExtF10), DecideOnExit),
};

// Carries out the first row of the table that matches the key read.
void RunCommand() {
  for (const Command& c : kCommands) {
    if (key_code < c.first || key_code > c.last) continue;
    if (c.condition != nullptr && !c.condition()) continue;
    if (c.modal) AuditionOff();
    const int16_t shown = act_pattern;
    UndoBegin(c.change);
    c.action();
    UndoEnd();
    LiveAfterCommand(shown);
    return;
  }
}

void PlaceCursor() { GotoXY(static_cast<uint8_t>(act_x), static_cast<uint8_t>(act_y)); }

// "Esc" in the frame while an Esc prefix waits.
int16_t esc_shown = 0;
void ShowEscPrefix() {
  const int16_t pending = EscPrefixPending();
  if (pending == esc_shown) return;
  DrawEscPrefix(pending);
  esc_shown = pending;
}

}  // namespace

void ResetCommandLoop() {
  ResetKeyTranslation();
  UndoClear();
  edit_buffer_in_bank = 0;
  esc_shown = 0;
  ResetLivePlayback();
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

void DecideOnExit() {
  const int16_t x = act_x;
  const int16_t y = act_y;
  if (ConfirmBox("Do you really want to quit?", SongChanged() ? "Song has unsaved changes" : nullptr)) quit = 1;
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

  ServeLivePlayback();

  if (!kbhit()) {
    ShowEscPrefix();
    ReleaseTimeSlice(note_on != 0 ? kIdleWaitAudition : live_mode != 0 ? LiveWait() : kIdleWait);
    return;
  }

  key_read = static_cast<int8_t>(GetChar());
  CharToLower();
  ClearMessage();
  if (TranslateKey()) {
    key_code = KeyRead();
    ShowEscPrefix();
    RunCommand();
  }
  ShowEscPrefix();
  PlaceCursor();
}
