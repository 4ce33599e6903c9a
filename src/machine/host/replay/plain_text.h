// The screen driver's output for a file or a pipe: the text alone, UTF-8 with LF line ends,
// without the console's control sequences (cursor moves, erasing, attributes, the bell).
#pragma once

#include <string>

class PlainText {
 public:
  // Appends the plain form of `screen` (the driver's output) to *out.
  void take(const std::string& screen, std::string* out);
  // At the end: a carriage return still held becomes a line end.
  void finish(std::string* out);

 private:
  enum class State { TEXT, ESC, CSI };
  State state_ = State::TEXT;
  bool held_cr_ = false;
};
