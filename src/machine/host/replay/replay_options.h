// The command line of a replay.
#pragma once

#include <cstdint>
#include <string>

struct ReplayOptions {
  std::string log;
  double speed = 1;
  int64_t max_gap_ms = 2000;
  std::string cast;  // empty: no recording
};

// False with the reason when the words are not a replay's command line.
bool parse_replay_options(int argc, char** argv, ReplayOptions* o, std::string* why);
