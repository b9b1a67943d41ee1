// The terminal side of the machine: the text page and cursor presented on a
// real terminal (or plain output without one), standard output written at
// the BIOS cursor, and terminal input decoded into console key codes.
// Implemented by terminal.cpp and the files listed in term_internal.h, which
// also hold the pc.h services kbhit, getch, ReleaseTimeSlice and delay and
// the video BIOS (int 10h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace machine::terminal {

// Decides whether standard input and output are terminals, sets up the
// presenter, the keyboard and the redirection of standard output, installs
// the int 10h service. With `use_terminal` false (in-process tests) nothing
// is shown and keys come only from QueueKeys(). With `input_end_hangs_up`,
// keys read from a pipe or file that come to their end request a break with
// SIGHUP once the program has taken every key.
void Open(bool use_terminal, bool input_end_hangs_up = false);
// Whether standard output's terminal (by TERM) can position the cursor;
// when not, `*why` is one line saying so.
bool CanPositionCursor(std::string* why);
// Brings the terminal up to date with the text page and the cursor: hands
// them to the presenter, which sends them when the terminal takes output.
// Never waits for the terminal.
void Present();
// Present(), then waits until the terminal has been sent them.
void Flush();
// Restores the terminal and leaves the last screen's text readable in it.
void Close();
// The lines for standard error that the close left (plain output that was
// lost), each ending in a newline, without the program's name; taken once.
std::string TakeNotice();
// Async-signal-safe restore for crash signals.
void EmergencyRestore();

}  // namespace machine::terminal

namespace machine {

// Test hook: appends console key codes (as getch() returns them: 0 then the
// scan code for an extended key) to the keyboard buffer.
void QueueKeys(const std::vector<uint8_t>& codes);

}  // namespace machine
