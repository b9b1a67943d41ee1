// The file name box of the song dialogs (namebox.h): the small green box
// with its title and a 12-cell entry field, and below it, for a load, the
// list of the song files of the current folder.
//
// The field takes any character but control characters; "/" separates
// folders. A name longer than the field scrolls in it: the cursor stays in
// view, and a mark at either end of the field shows that more of the name
// lies beyond it. Left, Right, Home and End move the cursor in the name,
// Backspace and Delete remove the character before and under it. A name
// offered is selected: the next character typed replaces it, a cursor key
// keeps it for editing. Up, Down, Page Up and Page Down choose an entry of
// the list, which the field then shows.
//
// Names are typed and shown in the PC's character set and become host file
// names through HostFileName (dosfile.h). A name offered or chosen_name from the
// list that the PC cannot show exactly is kept as the host wrote it as long
// as the field is not edited.
#include "tracker/namebox.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "console/keyb.h"
#include "console/textutil.h"
#include "platform/files/dosfile.h"
#include "platform/keycodes.h"

char chosen_name[FILENAME_MAX] = "";

namespace {

// The box, its title and the entry field (white on black).
constexpr int16_t kBoxLeft = 32, kBoxTop = 10, kBoxRight = 48, kBoxBottom = 14;
constexpr int16_t kTitleX = 34, kTitleY = 11;
constexpr int16_t kMessageX = 34, kMessageY = 12, kReasonY = 13;
constexpr int16_t kFieldX = 34, kFieldY = 13, kFieldWidth = 12;
// Marks beside the field while the name runs on beyond it.
constexpr uint8_t kMoreLeft = 0x11, kMoreRight = 0x10;
// The list of song files below the field, in the same box, which then ends
// on the last line an 80 x 24 terminal shows.
constexpr int16_t kListTop = 15, kListRows = 8, kListBoxBottom = 23;
constexpr int16_t kListX = 34, kListWidth = 13;
constexpr uint8_t kMoreUp = 0x1E, kMoreDown = 0x1F;
constexpr int8_t kBoxColour = 2, kFieldColour = 0, kChosenColour = 1;
// A selected name: black on light grey.
constexpr int8_t kSelectedColour = 7, kSelectedText = 0;

// The name in the field, as typed and shown; the cursor's place in it and
// the first character shown.
char field[FILENAME_MAX];
int field_len = 0;
int field_at = 0;
int field_from = 0;
// The host name the field shows while it is unchanged since it was offered
// or chosen_name from the list; empty otherwise.
char kept[FILENAME_MAX];
// 1 while the name so offered is selected: the next character typed replaces
// it, Backspace and Delete remove it, a cursor key keeps it for editing.
int16_t field_selected = 0;
// A host name as the PC shows it.
char shown[FILENAME_MAX];

// The song files of the current folder: their names one after another, and
// where each begins.
constexpr int kListMax = 2000;
char list_names[128 * 1024];
int list_start[kListMax];
int list_count = 0;
int list_chosen = -1;  // the entry the field shows; -1 none
int list_first = 0;    // the entry on the list's top line

int16_t ListShown() { return list_count > 0 ? 1 : 0; }

void DrawField() {
  // The cursor in view, and no more blank cells after the name than the
  // cursor needs.
  if (field_at < field_from) field_from = field_at;
  if (field_at > field_from + kFieldWidth - 1) field_from = field_at - (kFieldWidth - 1);
  if (field_from > 0 && field_len - field_from < kFieldWidth - 1) {
    field_from = field_len - (kFieldWidth - 1) > 0 ? field_len - (kFieldWidth - 1) : 0;
  }
  for (int i = 0; i < kFieldWidth; i++) {
    const int at = field_from + i;
    const bool text = at < field_len;
    SetTextColor(text && field_selected ? kSelectedText : 15);
    SetTextBackground(text && field_selected ? kSelectedColour : kFieldColour);
    PutChar(static_cast<int16_t>(kFieldX + i), kFieldY, text ? static_cast<uint8_t>(field[at]) : ' ');
  }
  SetTextBackground(kBoxColour);
  PutChar(kFieldX - 1, kFieldY, field_from > 0 ? kMoreLeft : ' ');
  PutChar(kFieldX + kFieldWidth, kFieldY, field_len > field_from + kFieldWidth ? kMoreRight : ' ');
  GotoXY(static_cast<uint8_t>(kFieldX + field_at - field_from), kFieldY);
}

}  // namespace

void OfferName(const char* host) {
  PcFileName(host, field, static_cast<int>(sizeof field));
  field_len = static_cast<int>(std::strlen(field));
  field_at = field_len;
  field_from = 0;
  std::snprintf(kept, sizeof kept, "%s", host);
  field_selected = 1;
}

void ClearField() {
  field[0] = 0;
  field_len = field_at = field_from = 0;
  kept[0] = 0;
  field_selected = 0;
}

namespace {


void ReadList() {
  list_count = 0;
  list_chosen = -1;
  list_first = 0;
  const int n = ListFiles("", ".QVX", list_names, static_cast<int>(sizeof list_names));
  int at = 0;
  for (int i = 0; i < n && list_count < kListMax; i++) {
    list_start[list_count++] = at;
    at += static_cast<int>(std::strlen(list_names + at)) + 1;
  }
}

void DrawList() {
  if (!ListShown()) return;
  if (list_chosen >= 0 && list_chosen < list_first) list_first = list_chosen;
  if (list_chosen >= list_first + kListRows) list_first = list_chosen - kListRows + 1;
  for (int row = 0; row < kListRows; row++) {
    const int entry = list_first + row;
    const auto y = static_cast<int16_t>(kListTop + row);
    SetTextColor(15);
    SetTextBackground(entry == list_chosen ? kChosenColour : kBoxColour);
    char line[kListWidth + 1];
    std::memset(line, ' ', kListWidth);
    line[kListWidth] = 0;
    if (entry < list_count) {
      PcFileName(list_names + list_start[entry], shown, static_cast<int>(sizeof shown));
      const size_t len = std::strlen(shown);
      std::memcpy(line, shown, len < kListWidth ? len : kListWidth);
      if (len > kListWidth) line[kListWidth - 1] = static_cast<char>(kMoreRight);
    }
    PutChar(kListX - 1, y, ' ');
    Printf(kListX, y, line);
    uint8_t mark = ' ';
    if (row == 0 && list_first > 0) mark = kMoreUp;
    if (row == kListRows - 1 && list_first + kListRows < list_count) mark = kMoreDown;
    PutChar(kListX + kListWidth, y, mark);
  }
}

// The highlight onto entry n (kept within the list); the field shows it.
void ChooseEntry(int n) {
  if (n > list_count - 1) n = list_count - 1;
  if (n < 0) n = 0;
  list_chosen = n;
  OfferName(list_names + list_start[n]);
  DrawList();
}

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c; }

// The first entry whose name begins with the field's name, letters compared
// without case; 0 when none does.
int FirstEntryLikeField() {
  char host[FILENAME_MAX];
  if (field_len == 0 || !HostFileName(field, host, static_cast<int>(sizeof host))) return 0;
  for (int i = 0; i < list_count; i++) {
    const char* name = list_names + list_start[i];
    const char* h = host;
    while (*h != 0 && Fold(*name) == Fold(*h)) {
      name++;
      h++;
    }
    if (*h == 0) return i;
  }
  return 0;
}

// The list keys: 1 when the key moved the highlight (or could not).
int16_t ListKey() {
  if (!ListShown()) return 0;
  if (KeyExtIs(kExtDown)) {
    ChooseEntry(list_chosen < 0 ? FirstEntryLikeField() : list_chosen + 1);
  } else if (KeyExtIs(kExtUp)) {
    if (list_chosen > 0) ChooseEntry(list_chosen - 1);
  } else if (KeyExtIs(kExtPgDn)) {
    ChooseEntry(list_chosen < 0 ? kListRows - 1 : list_chosen + kListRows);
  } else if (KeyExtIs(kExtPgUp)) {
    if (list_chosen >= 0) ChooseEntry(list_chosen - kListRows);
  } else {
    return 0;
  }
  return 1;
}

// The field has been edited: it no longer shows what was offered or chosen_name.
void FieldEdited() {
  kept[0] = 0;
  field_selected = 0;
  if (list_chosen >= 0) {
    list_chosen = -1;
    DrawList();
  }
}

void InsertChar(uint8_t c) {
  if (field_len >= static_cast<int>(sizeof field) - 1) return;  // full
  std::memmove(field + field_at + 1, field + field_at, static_cast<size_t>(field_len - field_at + 1));
  field[field_at++] = static_cast<char>(c);
  field_len++;
}

// The field's editing keys: 1 when the key was one of them.
int16_t FieldKey(uint8_t typed) {
  const bool removing = KeyIs(kKeyBackspace) || KeyExtIs(kExtDel);
  if (field_selected && (typed >= 0x20 || removing)) {
    // The selected name goes as a whole.
    ClearField();
    FieldEdited();
    if (typed >= 0x20) InsertChar(typed);
    return 1;
  }
  if (typed >= 0x20) {
    InsertChar(typed);
    FieldEdited();
  } else if (KeyIs(kKeyBackspace)) {
    if (field_at > 0) {
      std::memmove(field + field_at - 1, field + field_at, static_cast<size_t>(field_len - field_at + 1));
      field_at--;
      field_len--;
      FieldEdited();
    }
  } else if (KeyExtIs(kExtDel)) {
    if (field_at < field_len) {
      std::memmove(field + field_at, field + field_at + 1, static_cast<size_t>(field_len - field_at));
      field_len--;
      FieldEdited();
    }
  } else if (KeyExtIs(kExtLeft)) {
    if (field_at > 0) field_at--;
  } else if (KeyExtIs(kExtRight)) {
    if (field_at < field_len) field_at++;
  } else if (KeyExtIs(kExtHome)) {
    field_at = 0;
  } else if (KeyExtIs(kExtEnd)) {
    field_at = field_len;
  } else {
    return 0;
  }
  // A cursor key keeps a selected name for editing.
  field_selected = 0;
  return 1;
}

}  // namespace

int16_t AskFileName(const char* title, int16_t list) {
  if (list) {
    ReadList();
  } else {
    list_count = 0;
  }
  const int16_t bottom = ListShown() ? kListBoxBottom : kBoxBottom;
  DrawWindow(kBoxLeft, kBoxTop, kBoxRight, bottom, kBoxColour);
  if (ListShown()) {
    PutChar(kBoxLeft, kBoxBottom, 195);
    for (int16_t x = kBoxLeft + 1; x < kBoxRight; x++) PutChar(x, kBoxBottom, 196);
    PutChar(kBoxRight, kBoxBottom, 180);
  }
  SetTextColor(15);
  SetTextBackground(kBoxColour);
  Printf(kTitleX, kTitleY, title);
  DrawList();
  for (;;) {
    DrawField();
    const uint8_t typed = GetChar();
    if (KeyIs(kKeyEsc)) return 0;
    if (KeyIs(kKeyEnter)) {
      if (field_len == 0) continue;
      if (kept[0] != 0) {
        std::memcpy(chosen_name, kept, sizeof chosen_name);
      } else if (!HostFileName(field, chosen_name, static_cast<int>(sizeof chosen_name))) {
        chosen_name[0] = 0;  // longer than any name the host takes
      }
      return 1;
    }
    if (!ListKey()) FieldKey(typed);
  }
}

void MessageBox(const char* text, const char* reason) {
  HideCursor();
  DrawWindow(kBoxLeft, kBoxTop, kBoxRight, kBoxBottom, kBoxColour);
  Printf(kMessageX, kMessageY, text);
  if (reason != nullptr) Printf(kMessageX, kReasonY, reason);
  GetChar();
}
