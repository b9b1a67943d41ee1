// The help screen of the editor's keys (F1): the key reference of the README
// in five pages, each key with its alternative in brackets, the fourth on
// live playback, mute and solo, the last one on song files and the keys of
// their dialogs.
#include "tracker/help.h"

#include "console/keyb.h"
#include "platform/keycodes.h"
#include "console/textutil.h"
#include "tracker/screen.h"

namespace {

// One line of a page: a heading (key nullptr), a key with its action, or a
// line of text across the page (key kText).
struct Line {
  // An empty string is not the same as nullptr: it leaves the key column blank, so that the action
  // continues the line above.
  const char* key;
  const char* action;
};
// DrawPage compares the pointer with this array, not the characters, so a line of text must name
// kText itself; a literal "text" would be printed as a key.
constexpr char kText[] = "text";

// These 21 lines fill the window exactly, from row 2 to row 22. One more would be drawn over the
// bottom frame and its key hint, so a new key here needs a line removed or moved to another page.
constexpr Line kPage1[] = {
    {nullptr, "Moving"},
    {"Up, Down", "cursor up/down one row"},
    {"Left, Right", "previous/next field"},
    {"Tab", "note field of the next track"},
    {"Page Up, Page Down", "16 rows up/down"},
    {"Home", "note field of track 0"},
    {"End", "note field of track 11"},
    {nullptr, "Entering"},
    {"z s x d c v g b h n j m ,", "piano, C to C of the octave"},
    {"q 2 w 3 e r 5 t 6 y 7 u i 9 o 0 p", "piano, C to E an octave higher"},
    {".", "empty the cell; default velocity;"},
    {"", "no effect (by the field)"},
    {"/", "note-off"},
    {"digits, a to f, d", "octave, channel, velocity, delay"},
    {"", "effect and its value (by the field)"},
    {"[ ]", "current channel down/up (0 to 8)"},
    {"- +", "octave down/up (0 to 9)"},
    {"; '", "speed down/up (1 to 200)"},
    {nullptr, "Undo"},
    {"Ctrl+Z (Alt+Z)", "undo the last change"},
    {"Ctrl+Y (Alt+Y)", "redo what was undone"},
};

constexpr Line kPage2[] = {
    {nullptr, "Rows and tracks"},
    {"Delete", "delete the cursor row"},
    {"Alt+Delete (Esc, Delete)", "the same in all tracks"},
    {"Insert", "insert an empty row"},
    {"Alt+Insert (Esc, Insert)", "the same in all tracks"},
    {"Shift+F3 (Alt+R)", "clear the cursor track"},
    {"Ctrl+F3 (Alt+F)", "clear all tracks"},
    {nullptr, "Block, track and pattern clipboard"},
    {"Alt+Up, Alt+Right, Alt+Down, Alt+Left", "mark a block"},
    {"  (Esc then the arrow)", ""},
    {"Alt+F3 (Alt+X, or Esc, F3)", "clear the marked block"},
    {"Alt+F4 (Alt+C, or Esc, F4)", "copy the marked block"},
    {"Alt+F5 (Alt+V, or Esc, F5)", "paste the block"},
    {"Shift+F4 (Alt+T)", "copy the cursor track"},
    {"Shift+F5 (Alt+U)", "paste the track"},
    {"Ctrl+F4 (Alt+G)", "copy the whole pattern"},
    {"Ctrl+F5 (Alt+H)", "paste the pattern"},
};

// The second that Esc waits is the kTicksPerSecond limit in EscPrefixPending. Esc has no such wait
// in a box like ConfirmBox, which reads its keys with GetChar and never calls TranslateKey.
constexpr Line kPage3[] = {
    {nullptr, "Patterns and song"},
    {"Ctrl+Insert (Alt+I)", "insert an empty pattern after"},
    {"Ctrl+Delete (Alt+D)", "delete the current pattern"},
    {"F12 (Alt+N)", "next pattern"},
    {"F11 (Alt+P)", "previous pattern"},
    {"F5 (Esc 5)", "play the song from the start"},
    {"F6 (Esc 6)", "play from the current pattern"},
    {"F8 (Esc 8)", "stop (all notes off)"},
    {"F2 (Esc 2)", "save the song (offers its name)"},
    {"F3 (Esc 3)", "load a song (asks first if unsaved)"},
    {"F9 (Esc 9)", "instruments, default velocities"},
    {"Ctrl+F10 (Alt+K)", "delete the whole song (asks)"},
    {"F10 (Esc 0, Alt+Q)", "quit (asks first)"},
    {"F1 (Esc 1)", "this help"},
    {nullptr, "Esc"},
    {kText, "Esc, then a key within a second, is Alt with that key; \"Esc\""},
    {kText, "shows at the top left meanwhile. Esc and a digit are the"},
    {kText, "function keys: Esc 1 to Esc 9 are F1 to F9, Esc 0 is F10."},
    {kText, "In the dialogs Esc cancels at once."},
};

// That saving, loading and deleting stop the song rests on Save, Load and Delete in editor.cpp,
// which call StopLivePlayback before their dialogs.
constexpr Line kPage4[] = {
    {nullptr, "Playing live, mute and solo"},
    {"F7 (Esc 7)", "song from the cursor's row, live"},
    {"Shift+F7 (Alt+L)", "loop the pattern, live"},
    {"F8 (Esc 8)", "stop (all notes off)"},
    {"Ctrl+F", "follow the song on/off"},
    {"Alt+F9 (Alt+M, or Esc, F9)", "mute or unmute the cursor track"},
    {"Alt+F10 (Alt+S, or Esc, F10)", "solo the cursor track or end it"},
    {nullptr, "While it plays"},
    {kText, "The row being played shows on blue and every key works: a note"},
    {kText, "typed is heard the next time the song passes it. While following"},
    {kText, "(\"following\" in the frame) the view, the pattern and the cursor's"},
    {kText, "row go with the song. Saving, loading and deleting the song stop it."},
    {kText, "Muted (M) and soloed (S) tracks show in the track headers; they hold"},
    {kText, "in every playback and are not saved with the song."},
};

// Sentences are broken into entries by hand, since DrawPage gives each entry one row. A text entry
// has columns 4 to 77, 74 characters, before it meets the right frame.
constexpr Line kPage5[] = {
    {nullptr, "Song files"},
    {kText, "qvxtrack SONG opens the song at start; a name with no file"},
    {kText, "behind it starts an empty song that F2 saves under that name."},
    {nullptr, "Save (F2) and Load (F3)"},
    {"letters, digits, spaces, ...", "the name; / separates folders"},
    {"Left, Right, Home, End", "move in the name"},
    {"Backspace, Delete", "remove a character"},
    {"Up, Down", "choose a song of the list (F3)"},
    {"Page Up, Page Down", "eight songs up/down (F3)"},
    {"Enter", "save or load"},
    {"Esc", "cancel"},
    {kText, "F2 offers the song's name, selected: Enter saves it there, a"},
    {kText, "character typed replaces it, a cursor key keeps it to edit."},
    {kText, "F3 lists the *.QVX files of the current folder. .QVX is added"},
    {kText, "to a name without an extension; loading finds a name in any"},
    {kText, "letter case. A name that cannot be used is refused with the"},
    {kText, "reason (\"No file name\", \"Name too long\", \"Save failed\" with"},
    {kText, "\"No such folder\", ...); nothing is written or lost then."},
};

// The pointer alone loses the array's length, so the count goes with it.
struct Page {
  const Line* lines;
  int count;
};

// The order here is the order of paging and numbering. Each count must be taken from the same
// array as its pointer, or DrawPage reads past the end or leaves lines out.
constexpr Page kPages[] = {
    {kPage1, sizeof kPage1 / sizeof kPage1[0]},
    {kPage2, sizeof kPage2 / sizeof kPage2[0]},
    {kPage3, sizeof kPage3 / sizeof kPage3[0]},
    {kPage4, sizeof kPage4 / sizeof kPage4[0]},
    {kPage5, sizeof kPage5 / sizeof kPage5[0]},
};
// The page title has room for one digit, so this can grow to 9 at most.
constexpr int kPageCount = sizeof kPages / sizeof kPages[0];

// The frame lies on these rows and columns; the lines of a page go between them, on rows 2 to 22.
constexpr int16_t kLeft = 1, kTop = 1, kRight = 78, kBottom = 23;
constexpr int16_t kKeyColumn = 4;
// Leaves 39 columns for a key, counting the gap before its action, and 35 for the action up to the
// frame.
constexpr int16_t kActionColumn = 43;

// Takes the index into kPages, from 0, and does not check it; ShowHelp keeps it in range.
void DrawPage(int n) {
  DrawWindow(kLeft, kTop, kRight, kBottom, 1);
  Printf(3, kTop, " Keys of the editor ");
  // An array rather than a pointer to the literal, because both digits are overwritten: with n = 1
  // and five pages it reads " Page 2 of 5 ". The indexes 6 and 11 depend on this exact wording.
  char title[] = " Page 1 of 3 ";
  title[6] = static_cast<char>('1' + n);
  title[11] = static_cast<char>('0' + kPageCount);
  Printf(62, kTop, title);
  Printf(3, kBottom, " Page Down, Page Up: more pages - any other key: back ");
  const Page& p = kPages[n];
  for (int i = 0; i < p.count; i++) {
    const auto y = static_cast<int16_t>(kTop + 1 + i);
    // The null test comes first, as a heading has no key to print. Headings start one column to
    // the left of the keys.
    if (p.lines[i].key == nullptr) {
      SetTextColor(14);
      Printf(static_cast<int16_t>(kKeyColumn - 1), y, p.lines[i].action);
    } else if (p.lines[i].key == kText) {
      SetTextColor(7);
      Printf(kKeyColumn, y, p.lines[i].action);
    } else {
      SetTextColor(15);
      Printf(kKeyColumn, y, p.lines[i].key);
      SetTextColor(7);
      Printf(kActionColumn, y, p.lines[i].action);
    }
  }
}

}  // namespace

void ShowHelp() {
  HideCursor();
  DarkenScreen();
  int page = 0;
  for (;;) {
    DrawPage(page);
    // The key is read here without TranslateKey, so Esc closes the help at once and starts no
    // prefix. Whichever key closes it is used up and does not reach the command table.
    GetChar();
    if (KeyExtIs(kExtPgDn)) {
      // On the last page Page Down draws the same page again instead of closing the help; Page Up
      // does likewise on the first.
      if (page < kPageCount - 1) page++;
    } else if (KeyExtIs(kExtPgUp)) {
      if (page > 0) page--;
    } else {
      break;
    }
  }
  // The help was drawn over the darkened editor, so the whole screen has to be drawn again before
  // the cursor returns.
  DrawScreen();
  ShowCursor();
}
