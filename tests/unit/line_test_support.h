// A line of the program on the fake machine, read and written as the session loop does it.
#pragma once

#include <cstddef>
#include <string>

#include "line/line.h"
#include "shell_test_support.h"

class LineIoTest : public ShellTest {
 protected:
  // Takes what arrives, as the session loop polls, until `n` bytes came or nothing more does.
  std::string receive(size_t n, int polls = 400) {
    std::string got;
    for (int idle = 0; got.size() < n && idle < polls;) {
      uint8_t b;
      if (line_receive_char(&b)) {
        got += static_cast<char>(b);
        idle = 0;
      } else {
        ++idle;
        dos_key_waiting();
      }
    }
    return got;
  }
  // Key polls only: the machine looks at its wires, nothing is taken.
  void idle(int polls = 400) {
    for (int i = 0; i < polls; ++i) dos_key_waiting();
  }
  void send(const std::string& text) {
    for (char c : text) line_send_char(c);
    idle(100);  // a lone tail goes out at the next look at the wire
  }
};
