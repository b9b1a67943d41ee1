// The editor program QVXTRACK: its main, and the headers of its parts for
// whoever drives the whole editor (the program's main.cpp and the tests).
// The parts themselves include only the headers of the parts they call:
//   editor      the command loop and its command table
//   altkeys     the Esc prefix and the Alt alternatives of keys
//   notes       note and field entry, the auditioned note
//   rows        row and track editing
//   block       block selection and the clipboard
//   patterns    inserting and deleting patterns, deleting the song
//   screen      the editor screen
//   instruments the instrument and channel dialog
//   live        live playback (F7), mute and solo
//   songdlg     the save and load dialogs
//   unsaved     the record of unsaved work and the rescue file
//   dialogs     the OK/Cancel box
//   help        the help screen of the keys
//   undo        the undo history
//   ticks       the editor's clock
#pragma once

#include "tracker/altkeys.h"
#include "tracker/block.h"
#include "tracker/dialogs.h"
#include "tracker/editor.h"
#include "tracker/help.h"
#include "tracker/instruments.h"
#include "tracker/live.h"
#include "tracker/notes.h"
#include "tracker/patterns.h"
#include "tracker/rows.h"
#include "tracker/screen.h"
#include "tracker/songdlg.h"
#include "tracker/ticks.h"
#include "tracker/undo.h"
#include "tracker/unsaved.h"

// The editor's main: "/setup" runs the port setup; otherwise start-up, the
// command loop until the user quits, and shutdown. Returns the exit status:
// 0 after quitting or setup, 1 when start-up failed (one line printed).
int TrackerMain(int argc, char** argv);
