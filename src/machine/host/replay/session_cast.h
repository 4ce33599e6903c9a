// KORIMENA_CAST=FILE: the session as the user's terminal saw it, recorded in asciicast v2
// (see cast_writer.h): what KORIMENA wrote to the terminal, on a monotonic clock from the
// start, and a resize event when the terminal's size changes. Output for a Shift-JIS
// terminal is recorded in UTF-8.
#pragma once

#include <cstdint>
#include <string>

#include "machine/host/replay/cast_writer.h"
#include "machine/host/terminal/screen_driver.h"

class SessionCast {
 public:
  // Starts the recording when KORIMENA_CAST names a file; false with the reason when it
  // names one that cannot be made. `out_fd`: the terminal whose size is recorded.
  bool start_from_environment(int out_fd, ScreenCharset charset, std::string* why);
  bool recording() const { return cast_.is_open(); }
  void output(const char* bytes, size_t n);
  // The terminal's size changed.
  void resized();
  void finish();

 private:
  double seconds() const;
  bool size(int* cols, int* rows) const;

  CastWriter cast_;
  int out_fd_ = 1;
  ScreenCharset charset_ = ScreenCharset::UTF8;
  int64_t start_ms_ = 0;
  int cols_ = 0, rows_ = 0;
  uint8_t lead_ = 0;  // Shift-JIS output: a lead byte waiting for its trail
};
