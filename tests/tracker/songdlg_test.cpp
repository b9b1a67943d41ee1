// The editor's save and load dialogs: file bytes, names as typed, the field
// on the screen, the case rule, refusals and failed saves.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "tests/support/editor_fixture.h"

namespace filestest {
namespace {

constexpr uint8_t kExt = 0;
using qvxtest::Cat;

Bytes EmptyPatternImage() {
  Bytes img;
  for (int t = 0; t < 12; t++) {
    for (int r = 0; r < 64; r++) img.insert(img.end(), {0x00, 0xFF, 0xFF, 0x00, 0x00});
    img.insert(img.end(), 128, 0x00);
  }
  return img;
}

TEST_F(FilesTest, FreshSongSavedAsAIsTheDocumentedImage) {
  Screen s = Save("A\r");
  ASSERT_EQ(Listing(), std::set<std::string>{"A.QVX"});
  Bytes want = {'Q', 'V', 'X', 'T', 'R', 'A', 'C', 'K', 'E', 'R', ' ', 'S', 'O', 'N', 'G',
                0x00, 0x00,                                       // last pattern index
                0x32, 0x00,                                       // speed 50
                0x80, 0x45, 0x30, 0x5F, 0x4E, 0x29, 0x03, 0x6E, 0x7A,  // instruments
                0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40,  // velocities
                0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40,  // and again
                0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,   // row, track, lane, pattern
                0x00};
  Bytes img = EmptyPatternImage();
  want.insert(want.end(), img.begin(), img.end());
  Bytes got = ReadFile("A.QVX");
  EXPECT_EQ(got.size(), 5431u);
  EXPECT_EQ(got, want);

  // The dialog as it stood: title, and the name in the white-on-black field.
  EXPECT_EQ(TextAt(s, 34, 11, 7), "Save as");
  EXPECT_EQ(TextAt(s, 34, 13, 12), "A           ");
  for (int x = 34; x < 46; x++) EXPECT_EQ(AttrAt(s, x, 13), 0x0F) << x;
  EXPECT_EQ(AttrAt(s, 32, 10), 0x2F);
  EXPECT_EQ(AttrAt(s, 48, 14), 0x2F);
  EXPECT_EQ(SongChanged(), 0);
}

struct NameCase {
  const char* what;
  std::vector<uint8_t> keys;
  const char* file;   // nullptr: the dialog was cancelled, nothing written
  const char* field;  // the entry field when the dialog closed
};

TEST_F(FilesTest, NameEntryInTheSaveDialog) {
  const uint8_t kLeft = 0x4B, kHome = 0x47, kEnd = 0x4F, kDel = 0x53;
  const NameCase cases[] = {
      {"capital kept", Keys("Song1\r"), "Song1.QVX", "Song1       "},
      {"a long name with spaces scrolls, the cursor at its end", Keys("my first long song\r"),
       "my first long song.QVX", "t long song "},
      {"punctuation", Keys("a-b_c d(1)!\r"), "a-b_c d(1)!.QVX", "a-b_c d(1)! "},
      {"an extension of its own", Keys("tune.mid\r"), "tune.mid", "tune.mid    "},
      {"backspace and enter on an empty name", Keys("\b\r\bx\r"), "x.QVX", "x           "},
      {"backspace removes the last character", Keys("ab\bc\r"), "ac.QVX", "ac          "},
      {"editing inside the name",
       {'a', 'c', kExt, kLeft, 'b', kExt, kHome, 'X', kExt, kEnd, 'd', kExt, kLeft, kExt, kLeft, kExt, kDel, '\r'},
       "Xabd.QVX", "Xabd        "},
      {"control and other extended keys ignored", {0x01, '\t', kExt, 0x3B, kExt, 0x48, kExt, 0x51, 'Z', '\r'},
       "Z.QVX", "Z           "},
      {"a PC letter becomes the host's", {0x82, 'l', 'a', 'n', '\r'}, "\xC3\xA9lan.QVX", "\x82lan        "},
      {"esc cancels", Keys("abc\x1b"), nullptr, "abc         "},
      {"esc at once", Keys("\x1b"), nullptr, "            "},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& name : Listing()) fs::remove(name);
    song_name[0] = 0;
    Screen s = Save(std::string(c.keys.begin(), c.keys.end()));
    if (c.file) {
      EXPECT_EQ(Listing(), std::set<std::string>{c.file});
      EXPECT_STREQ(song_name, c.file);
    } else {
      EXPECT_TRUE(Listing().empty());
    }
    EXPECT_EQ(TextAt(s, 34, 13, 12), c.field);
    // The mark before the field: the name runs on to its left.
    const bool scrolled = std::string(c.what).find("scrolls") != std::string::npos;
    EXPECT_EQ(s[(13 * 80 + 33) * 2], scrolled ? 0x11 : ' ');
  }
}

// F2 offers the song's name, selected: Enter saves there, a character typed
// replaces it, a cursor key keeps it for editing. A long name shows its end
// with marks on both sides when the cursor is inside it.
TEST_F(FilesTest, SaveOffersTheSongsName) {
  Save("my first long song\r");
  EXPECT_STREQ(song_name, "my first long song.QVX");
  SetRecord(0, 0, 61, 1, 255, 0, 0);
  Screen s = Save("\r");
  EXPECT_EQ(TextAt(s, 34, 13, 12), "ng song.QVX ");
  EXPECT_EQ(AttrAt(s, 34, 13), 0x70) << "selected";
  EXPECT_EQ(AttrAt(s, 45, 13), 0x0F) << "the cell after the name";
  EXPECT_EQ(TextAt(s, 33, 13, 1), "\x11");
  EXPECT_EQ(Listing(), std::set<std::string>{"my first long song.QVX"});
  EXPECT_EQ(ReadFile("my first long song.QVX")[55], 61);
  EXPECT_EQ(SongChanged(), 0);

  // Home, then a word before the name: saved under the new name, which the
  // next F2 offers; the field shows the start with a mark at its right.
  s = Dialog({0, 0x47, 'n', 'e', 'w', ' ', 0x1B}, SaveSong);
  EXPECT_EQ(TextAt(s, 34, 13, 12), "new my first");
  EXPECT_EQ(AttrAt(s, 34, 13), 0x0F);
  EXPECT_EQ(TextAt(s, 46, 13, 1), "\x10");
  Dialog({0, 0x47, 'n', 'e', 'w', ' ', '\r'}, SaveSong);
  EXPECT_STREQ(song_name, "new my first long song.QVX");
  s = Save("x\x1b");
  EXPECT_EQ(TextAt(s, 34, 13, 12), "x           ") << "typing replaced the offered name";
  s = Save("\b\x1b");
  EXPECT_EQ(TextAt(s, 34, 13, 12), std::string(12, ' ')) << "Backspace removed it";
  EXPECT_EQ(Listing(), (std::set<std::string>{"my first long song.QVX", "new my first long song.QVX"}));
}

TEST_F(FilesTest, SaveThenLoadRestoresTheSong) {
  MakeSong();
  Bytes edited = EditBuffer();
  Save("Song1\r");
  ASSERT_EQ(Listing(), std::set<std::string>{"Song1.QVX"});
  EXPECT_EQ(EditBuffer(), edited);  // the edit buffer ends as it was
  EXPECT_EQ(ReadFile("Song1.QVX").size(), 55u + 3u * 5376u);
  EXPECT_EQ(SongChanged(), 0);
  Bytes p0 = Slot(0), p2 = Slot(2);
  Bytes header = ReadFile("Song1.QVX");
  header.resize(55);
  EXPECT_EQ(Bytes(header.begin() + 46, header.end()),
            (Bytes{12, 0, 3, 0, 1, 0, 1, 0, 2}));  // cursor state at saving, count low byte

  // Another song takes its place; slot 5 holds something the load must keep.
  ClearXMS();
  SetRecord(4, 4, 50, 1, 1, 0, 0);
  StorePattern(5);
  Bytes slot5 = Slot(5);
  ResetState();
  act_pattern = 0;
  act_row = 40;
  act_track = 6;
  act_octave = 5;
  act_channel = 4;
  MidiOut().clear();

  // Typed in lower case: found without regard to case.
  Screen s = LoadOver("song1\r");
  EXPECT_EQ(TextAt(s, 34, 11, 9), "Load file");
  EXPECT_EQ(num_patterns, 2);
  EXPECT_EQ(speed, 7);
  EXPECT_EQ(Bytes(instruments, instruments + 9), (Bytes{128, 1, 2, 3, 4, 5, 6, 7, 127}));
  EXPECT_EQ(Bytes(velocities, velocities + 9), (Bytes{10, 11, 12, 13, 14, 15, 16, 17, 18}));
  EXPECT_EQ(Slot(0), p0);
  EXPECT_EQ(Slot(1), edited);
  EXPECT_EQ(Slot(2), p2);
  EXPECT_EQ(Slot(5), slot5);
  EXPECT_EQ(EditBuffer(), p0);
  EXPECT_EQ(act_pattern, 0);
  EXPECT_EQ(act_row, 0);
  EXPECT_EQ(act_track, 0);
  EXPECT_EQ(act_octave, 5);
  EXPECT_EQ(act_channel, 4);
  EXPECT_EQ(MidiOut(), (Bytes{0xC1, 1, 0xC2, 2, 0xC3, 3, 0xC4, 4, 0xC5, 5, 0xC6, 6, 0xC7, 7,
                              0xC8, 127}));
  EXPECT_EQ(SongChanged(), 0);
  SetRecord(0, 1, 61, 255, 1, 0, 0);
  EXPECT_EQ(SongChanged(), 1);
}

TEST_F(FilesTest, SaveReplacesTheFileWhoseNameDiffersInCaseOnly) {
  WriteFile("SONG1.QVX", Bytes(10, 0xAA));
  WriteFile("song2.qvx", Bytes(10, 0xBB));
  Save("Song1\r");
  Save("SONG2\r");
  Save("Song3\r");
  EXPECT_EQ(Listing(), (std::set<std::string>{"SONG1.QVX", "song2.qvx", "Song3.QVX"}));
  EXPECT_EQ(ReadFile("SONG1.QVX").size(), 5431u);
  EXPECT_EQ(ReadFile("song2.qvx").size(), 5431u);
}

Bytes ValidFile() {
  Bytes f = {'Q', 'V', 'X', 'T', 'R', 'A', 'C', 'K', 'E', 'R', ' ', 'S', 'O', 'N', 'G'};
  f.insert(f.end(), {0, 0, 5, 0});
  f.insert(f.end(), 9, 1);
  f.insert(f.end(), 18, 2);
  f.insert(f.end(), 9, 0);
  Bytes img = EmptyPatternImage();
  img[0] = 60;
  f.insert(f.end(), img.begin(), img.end());
  return f;
}

TEST_F(FilesTest, LoadPrefersTheExactNameThenTheFirstMatchInByteOrder) {
  Bytes lower = ValidFile(), upper = ValidFile();
  lower[17] = 33;
  upper[17] = 1;
  WriteFile("tune.QVX", lower);
  WriteFile("TUNE.QVX", upper);
  Load("tune\r");
  EXPECT_EQ(speed, 33);
  Load("TUNE\r");
  EXPECT_EQ(speed, 1);
  speed = 50;
  LoadOver("Tune\r");
  EXPECT_EQ(speed, 1);  // "TUNE.QVX" sorts before "tune.QVX"
}

TEST_F(FilesTest, LoadRefusesWhatCannotBePlayedAndKeepsTheSong) {
  struct Refusal {
    const char* what;
    bool exists;
    Bytes file;
    const char* message;
  };
  auto with = [](size_t at, std::initializer_list<uint8_t> bytes) {
    Bytes f = ValidFile();
    std::copy(bytes.begin(), bytes.end(), f.begin() + static_cast<long>(at));
    return f;
  };
  Bytes truncated = ValidFile();
  truncated.pop_back();
  Bytes header_only = ValidFile();
  header_only.resize(55);
  const Refusal cases[] = {
      {"missing", false, {}, "File not found"},
      {"signature off in its last character", true, with(14, {'g'}), "Invalid file"},
      {"pattern count 100", true, with(15, {100, 0}), "Invalid file"},
      {"pattern count -1", true, with(15, {0xFF, 0xFF}), "Invalid file"},
      {"one byte short", true, truncated, "Invalid file"},
      {"header only", true, header_only, "Invalid file"},
      {"speed 0", true, with(17, {0, 0}), "Invalid file"},
      {"speed 256", true, with(17, {0, 1}), "Invalid file"},
      {"empty file", true, {}, "Invalid file"},
  };
  MakeSong();
  Bytes edit = EditBuffer(), s0 = Slot(0), s1 = Slot(1), s2 = Slot(2);
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove("X.QVX", ec);
    if (c.exists) WriteFile("X.QVX", c.file);
    MidiOut().clear();
    // The message box takes any key; an extended one as well.
    Screen s = LoadOver(std::string("x\r") + '\0' + '\x3B');
    EXPECT_EQ(TextAt(s, 34, 12, static_cast<int>(std::strlen(c.message))), c.message);
    EXPECT_EQ(AttrAt(s, 34, 12), 0x2F);
    EXPECT_EQ(TextAt(s, 34, 13, 12), std::string(12, ' ')) << "the box covers the field";
    EXPECT_EQ(num_patterns, 2);
    EXPECT_EQ(speed, 7);
    EXPECT_EQ(instruments[8], 127);
    EXPECT_EQ(velocities[0], 10);
    EXPECT_EQ(act_pattern, 1);
    EXPECT_EQ(act_row, 12);
    EXPECT_EQ(act_track, 3);
    EXPECT_EQ(EditBuffer(), edit);
    EXPECT_EQ(Slot(0), s0);
    EXPECT_EQ(Slot(1), s1);
    EXPECT_EQ(Slot(2), s2);
    EXPECT_TRUE(MidiOut().empty());
    EXPECT_EQ(SongChanged(), 1);
  }
  // The reader takes the edge values.
  WriteFile("X.QVX", with(17, {0xFF, 0}));
  LoadOver("x\r");
  EXPECT_EQ(speed, 255);
  EXPECT_EQ(num_patterns, 0);
  EXPECT_EQ(pattern.track[0].row[0].note, 60);
}

// F3 lists the folder's song files below the field, sorted without regard
// to case; folders, other files and names that only contain .QVX are left
// out. Up, Down, Page Up and Page Down choose; the field shows the choice;
// Enter loads it. Eight lines show at a time, marks say there are more.
TEST_F(FilesTest, LoadListsTheSongFilesOfTheFolder) {
  const char* names[] = {"b.qvx", "A.QVX", "c.Qvx", "d.QVX", "e.QVX", "f.QVX", "g.QVX", "h.QVX",
                         "i.QVX", "J.QVX", "a very long name of a song.QVX"};
  for (const char* n : names) {
    Bytes f = ValidFile();
    f[17] = static_cast<uint8_t>(std::strlen(n));  // the speed tells the files apart
    WriteFile(n, f);
  }
  fs::create_directory("DIR.QVX");
  WriteFile("notes.txt", Bytes{1});
  WriteFile("old.QVX.bak", Bytes{1});
  fs::create_symlink("b.qvx", "link.QVX");
  const Bytes down = {0, 0x50}, up = {0, 0x48}, pgdn = {0, 0x51}, pgup = {0, 0x49};

  Screen s = Dialog(Cat({Bytes{'\x1b'}}), static_cast<void (*)()>(LoadSong));
  const char* shown[] = {"a very long \x10", "A.QVX        ", "b.qvx        ", "c.Qvx        ",
                         "d.QVX        ", "e.QVX        ", "f.QVX        ", "g.QVX        "};
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(TextAt(s, 34, 15 + i, 13), shown[i]) << i;
    EXPECT_EQ(AttrAt(s, 34, 15 + i), 0x2F) << "nothing chosen yet";
  }
  EXPECT_EQ(s[(14 * 80 + 32) * 2], 195);  // the line between field and list
  EXPECT_EQ(s[(23 * 80 + 48) * 2], 217);  // the box ends on line 23
  EXPECT_EQ(s[(22 * 80 + 47) * 2], 0x1F) << "more below";
  EXPECT_EQ(s[(15 * 80 + 47) * 2], ' ');

  // Down three times: b.qvx, white on blue, and in the field.
  s = Dialog(Cat({down, down, down, Bytes{'\x1b'}}), static_cast<void (*)()>(LoadSong));
  EXPECT_EQ(AttrAt(s, 33, 17), 0x1F);
  EXPECT_EQ(AttrAt(s, 47, 17), 0x1F);
  EXPECT_EQ(AttrAt(s, 34, 16), 0x2F);
  EXPECT_EQ(TextAt(s, 34, 13, 12), "b.qvx       ");

  // Page Down twice, Up: the list scrolled to show J.QVX at the bottom,
  // link.QVX (after J) chosen one above; marks above and below.
  s = Dialog(Cat({pgdn, pgdn, up, Bytes{'\x1b'}}), static_cast<void (*)()>(LoadSong));
  EXPECT_EQ(TextAt(s, 34, 13, 12), "J.QVX       ");
  EXPECT_EQ(TextAt(s, 34, 22, 13), "link.QVX     ");
  EXPECT_EQ(AttrAt(s, 34, 21), 0x1F);
  EXPECT_EQ(s[(15 * 80 + 47) * 2], 0x1E) << "more above";
  EXPECT_EQ(s[(22 * 80 + 47) * 2], ' ');

  // Typed letters, then Down: the first name that begins with them.
  Dialog(Cat({Keys("E"), down, Bytes{'\r'}}), static_cast<void (*)()>(LoadSong));
  EXPECT_EQ(speed, 5);
  EXPECT_STREQ(song_name, "e.QVX");
  // A chosen name that is then edited is the typed one: c.Qvx, then x.
  Dialog(Cat({pgdn, pgup, down, down, down, Keys("\bx\rk")}), static_cast<void (*)()>(LoadSong));
  EXPECT_EQ(speed, 5) << "x.QVX does not exist";
  Dialog(Cat({down, down, down, down, Bytes{'\r'}}), static_cast<void (*)()>(LoadSong));
  EXPECT_EQ(speed, 5);
  EXPECT_STREQ(song_name, "c.Qvx");
  // Without song files the dialog is the small box alone.
  for (const auto& e : fs::directory_iterator(".")) {
    if (e.path().extension() == ".QVX" || e.path().extension() == ".qvx" || e.path().extension() == ".Qvx") {
      fs::remove(e.path());
    }
  }
  s = Load("\x1b");
  EXPECT_EQ(s[(14 * 80 + 48) * 2], 217);
}

// Names with folders are saved into and loaded from that folder, the name
// matched without case there; names that cannot be used say why.
TEST_F(FilesTest, FoldersInNamesAndNamesThatCannotBeUsed) {
  fs::create_directory("songs");
  MakeSong();
  Save("songs/Intro\r");
  EXPECT_EQ(Listing(), (std::set<std::string>{"songs"}));
  EXPECT_EQ(ReadFile("songs/Intro.QVX").size(), 55u + 3u * 5376u);
  EXPECT_STREQ(song_name, "songs/Intro.QVX");
  ResetState();
  ClearXMS();
  MarkSongSaved();
  Load("./songs/INTRO\r");
  EXPECT_EQ(num_patterns, 2);
  EXPECT_STREQ(song_name, "./songs/Intro.QVX");

  struct Refusal {
    const char* what;
    bool save;
    std::string typed;
    const char* message;
    const char* reason;
  };
  const Refusal cases[] = {
      {"a folder that is not there", true, "nosuch/a\r", "Save failed", "No such folder"},
      {"a folder, no file name", true, "songs/\r", "No file name", "            "},
      {"dot dot", false, "..\r", "No file name", "            "},
      {"longer than a file name may be", true, std::string(252, 'n') + "\r", "Name too long", "            "},
      {"a folder's name in full", false, "songs.d/\r", "No file name", "            "},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string keys = "\b" + c.typed + "k";
    Screen s = c.save ? Save(keys) : Load(keys);
    EXPECT_EQ(TextAt(s, 34, 12, static_cast<int>(std::strlen(c.message))), c.message);
    EXPECT_EQ(TextAt(s, 34, 13, static_cast<int>(std::strlen(c.reason))), c.reason);
  }
  // 251 characters and ".QVX" make the longest name: saved, and its
  // temporary file (stem cut to fit) did not stop it.
  Save("\b" + std::string(251, 'n') + "\r");
  EXPECT_EQ(Listing(), (std::set<std::string>{"songs", std::string(251, 'n') + ".QVX"}));
  EXPECT_EQ(num_patterns, 2);
}

// A FIFO is read to its end when it has a writer, refused when it has none
// (nothing waits for one), and one that ends early leaves the song as it was.
TEST_F(FilesTest, LoadFromAFifo) {
  ASSERT_EQ(mkfifo("X.QVX", 0600), 0);
  MakeSong();
  const Bytes edit = EditBuffer(), s1 = Slot(1);
  struct Case {
    const char* what;
    bool writer;
    size_t cut;  // bytes the writer gives of a valid three-pattern file; 0: all
    const char* message;  // null: loaded
  };
  const Case cases[] = {
      {"no writer", false, 0, "Cannot read"},
      {"ends in the second pattern", true, 55 + 5376 + 2000, "Invalid file"},
      {"the whole song", true, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes song = ValidFile();
    song.resize(55 + 3 * 5376, 0);
    song[15] = 2;  // three patterns
    song[55 + 5376] = 61;
    if (c.cut) song.resize(c.cut);
    std::thread writer;
    if (c.writer) {
      writer = std::thread([&song] {
        std::FILE* f = std::fopen("X.QVX", "wb");  // waits for the reader
        std::fwrite(song.data(), 1, song.size(), f);
        std::fclose(f);
      });
    }
    Screen s = LoadOver("x\rk");
    if (writer.joinable()) writer.join();
    if (c.message) {
      EXPECT_EQ(TextAt(s, 34, 12, static_cast<int>(std::strlen(c.message))), c.message);
      EXPECT_EQ(num_patterns, 2);
      EXPECT_EQ(EditBuffer(), edit);
      EXPECT_EQ(Slot(1), s1);
    } else {
      EXPECT_EQ(num_patterns, 2);
      EXPECT_EQ(Slot(1)[0], 61);
      EXPECT_EQ(SongChanged(), 0);
    }
  }
}

// Saving over a symbolic link writes the file it points to, beside it, and
// that file keeps its permissions; the link stays a link.
TEST_F(FilesTest, SaveOverALinkWritesItsTargetWithItsPermissions) {
  fs::create_directory("songs");
  WriteFile("songs/real.QVX", Bytes{1, 2, 3});
  fs::permissions("songs/real.QVX", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink("songs/real.QVX", "Song.QVX");
  MakeSong();
  Save("song\r");
  EXPECT_TRUE(fs::is_symlink("Song.QVX"));
  EXPECT_EQ(fs::read_symlink("Song.QVX"), "songs/real.QVX");
  EXPECT_EQ(ReadFile("songs/real.QVX").size(), 55u + 3u * 5376u);
  EXPECT_EQ(fs::status("songs/real.QVX").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Listing(), (std::set<std::string>{"Song.QVX", "songs"}));
  EXPECT_EQ(std::distance(fs::directory_iterator("songs"), fs::directory_iterator()), 1);
  EXPECT_EQ(SongChanged(), 0);
}

// Temporary files left by killed saves never make saving fail, and those of
// processes that have ended are removed by the next save.
TEST_F(FilesTest, KilledSavesLeftoversNeverStopASave) {
  std::set<std::string> leftovers;
  for (int i = 0; i < 12; i++) {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    leftovers.insert("Song.$$" + std::to_string(pid));
  }
  for (const std::string& name : leftovers) WriteFile(name, Bytes(100, 7));
  MakeSong();
  Save("Song\r");
  EXPECT_EQ(ReadFile("Song.QVX").size(), 55u + 3u * 5376u);
  EXPECT_EQ(Listing(), (std::set<std::string>{"Song.QVX"}));
}

// Makes writes past `bytes` fail with EFBIG for this process while in scope,
// as a full disk would.
struct FileSizeLimit {
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old);
    old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit r = old;
    r.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &r);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
  }
  rlimit old{};
  void (*old_handler)(int);
};

TEST_F(FilesTest, FailedSaveKeepsTheOldFileAndSaysSo) {
  Save("Song\r");
  Bytes old = ReadFile("Song.QVX");
  fs::create_directory("DIR.QVX");
  MakeSong();  // three patterns: 16183 bytes to write
  struct Failure {
    const char* what;
    const char* typed;
    rlim_t limit;  // 0: none
  };
  const Failure cases[] = {
      {"disk full part way", "song\r", 8000},
      {"disk full at once", "song\r", 1},
      {"name taken by a folder", "dir\r", 0},
  };
  for (const Failure& c : cases) {
    SCOPED_TRACE(c.what);
    Screen s;
    if (c.limit) {
      FileSizeLimit limit(c.limit);
      s = Save(std::string(c.typed) + "k");
    } else {
      s = Save(std::string(c.typed) + "k");
    }
    EXPECT_EQ(TextAt(s, 34, 12, 11), "Save failed");
    EXPECT_EQ(Listing(), (std::set<std::string>{"Song.QVX", "DIR.QVX"}));
    EXPECT_EQ(ReadFile("Song.QVX"), old);
    EXPECT_TRUE(fs::is_directory("DIR.QVX"));
    EXPECT_EQ(SongChanged(), 1);
    EXPECT_EQ(pattern.track[2].row[30].note, 72);  // the edit buffer is as it was
  }
  Save("song\r");
  EXPECT_EQ(ReadFile("Song.QVX").size(), 55u + 3u * 5376u);
  EXPECT_EQ(SongChanged(), 0);
}

}  // namespace
}  // namespace filestest
