// The song, editor and playback state that the programs start with, for
// tests that run one program after another in the same process.
#pragma once

#include <cstring>

#include "console/textutil.h"
#include "model/song.h"
#include "player/player.h"

namespace qvxtest {

inline constexpr uint8_t kInitialInstruments[9] = {128, 69, 48, 95, 78, 41, 3, 110, 122};

inline void ResetProgramState() {
  num_patterns = 0;
  speed = 50;
  std::memcpy(instruments, kInitialInstruments, sizeof instruments);
  std::memset(velocities, 64, sizeof velocities);
  act_pattern = 0;
  act_row = 0;
  act_track = 0;
  act_x = 2;
  act_y = 4;
  act_column = 0;
  act_effect_track = 1;
  act_octave = 3;
  act_channel = 1;
  quit = 0;
  note_on = 0;
  note_on_chan = 0;
  note_on_time = 0;
  selection = {0, 0, 0, 0, 0};
  sel_made = {0, 0, 0, 0, 0};
  std::memset(&selection_pattern, 0, sizeof selection_pattern);
  playing = 0;
  xms_swap = 0;
  char_col = 15;
  char_bg = 0;
}

}  // namespace qvxtest
