// The start-up and shutdown that both programs share, around what each does
// of its own (the configuration messages before, the song or the command
// loop between).
#pragma once

#include <cstdint>

// After the configuration is read: resets the MPU-401 at mpu_port into UART
// mode, finds the XMS driver and allocates the pattern bank (kBankKB),
// printing one line for each on standard output; then empties the bank,
// waits 300 ms and sends the program changes of channels 1 to 8. Returns 1
// when all went well; 0 after printing the line of the step that failed,
// and then nothing needs undoing.
int16_t StartUp();

// The timer's rate once StartTimer has set it: the playback tick's and the
// editor's clock.
constexpr uint16_t kTicksPerSecond = 500;

// Sets the timer to kTicksPerSecond and installs the playback tick.
void StartTimer();

// Hooks the break vector (0x23): the first Ctrl-Break (or SIGINT, SIGTERM,
// SIGHUP) runs `at_break`, unless BeginShutdown() came first; later breaks
// do nothing.
void HookBreak(void (*at_break)());
// The normal end has begun: a break from now on does nothing.
void BeginShutdown();
// Puts back the break handler that HookBreak found.
void UnhookBreak();

// Undoes StartUp and StartTimer: removes the tick, restores the timer's
// rate, frees the bank, clears the screen and puts the cursor at 0, 0.
void ShutDown();
