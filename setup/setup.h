// Port setup screen and the configuration file "qvxtrack.cfg".
#pragma once

#include <cstdint>

extern int16_t mpu_port;  // the MPU-401's base port, from the file or the setup
// 1 when the last DoSetup stored the port in the file, 0 when it could not
// or did not run (no terminal to run on); it has then said why.
extern int16_t config_written;

// The setup screen: the user chooses the port with Up and Down, Enter or Esc
// stores it in mpu_port and the file (config_written says whether that
// worked; a failure is printed). Without a console it prints why, changes
// nothing and returns at once.
void DoSetup();
// Reads mpu_port from the file: 0 read and in range 0x300-0x340, 1 no file
// (or one that cannot be read), 2 out of range (mpu_port then holds what the
// file said).
int16_t LoadConfig();
