// Port setup screen and the configuration file "qvxtrack.cfg".
#pragma once

#include <cstdint>

extern int16_t mpu_port;
// 1 when the last DoSetup stored the port in the file, 0 when it could not
// or did not run (no terminal to run on); it has then said why.
extern int16_t config_written;

void DoSetup();
int16_t LoadConfig();  // 0 read and in range, 1 no file, 2 out of range
