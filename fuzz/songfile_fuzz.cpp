// Fuzz target for the song loader: every input is written to a file and read
// with ReadSong on a booted machine with a pattern bank. A file that is
// refused must leave the song state, the edit buffer and the bank as they
// were; a file that is taken must leave a playable song behind.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "model/bank.h"
#include "model/song.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "songfile/songfile.h"
#include "xms/xms.h"

namespace {

std::string song_path;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "songfile_fuzz: %s\n", what);
    std::abort();
  }
}

void BootOnce() {
  static bool booted = false;
  if (booted) return;
  booted = true;
  machine::Boot({.midi_out = "none", .terminal = false});
  // libFuzzer ends with exit(): the machine's threads must be stopped first.
  std::atexit([] { machine::Shutdown(); });
  Check(XMS_Init() == 1, "no XMS driver");
  Check(XMS_Allocate(&xms_handle, kBankKB) == 1, "no bank");
  ClearXMS();
  song_path = "/tmp/qvx-songfile-fuzz-" + std::to_string(getpid()) + ".QVX";
}

// What a refused file must not change: the song state, the edit buffer and
// the first two bank slots.
struct Snapshot {
  int16_t num_patterns;
  int16_t speed;
  uint8_t instruments[9];
  uint8_t velocities[9];
  PATTERN edit;
  PATTERN slot[2];
};

void Take(Snapshot& s) {
  s.num_patterns = num_patterns;
  s.speed = speed;
  std::memcpy(s.instruments, instruments, 9);
  std::memcpy(s.velocities, velocities, 9);
  std::memcpy(&s.edit, &pattern, sizeof pattern);
  for (int i = 0; i < 2; ++i) {
    XMS_Move(xms_handle, static_cast<uint32_t>(i) * kSlotSize, 0, FarPointer(&s.slot[i], sizeof(PATTERN)),
             sizeof(PATTERN));
  }
}

Snapshot before, after;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BootOnce();
  std::FILE* f = std::fopen(song_path.c_str(), "wb");
  Check(f != nullptr, "cannot write the input file");
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);

  Take(before);
  const int8_t r = ReadSong(song_path.c_str());
  Check(r == 1 || r == 2, "a file that exists must be read or refused");
  if (r == 1) {
    Check(num_patterns >= 0 && num_patterns <= 99, "pattern count out of range");
    Check(speed >= 1 && speed <= 255, "speed out of range");
    Check(size >= 55 + static_cast<size_t>(num_patterns + 1) * 5376, "file too short for its song");
  } else {
    Take(after);
    Check(std::memcmp(&before, &after, sizeof before) == 0, "a refused file changed the song");
  }
  return 0;
}
