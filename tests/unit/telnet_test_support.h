// Telnet as a server speaks it, for the tests of the codec, of the telnet wire and of a line
// on it.
#pragma once

#include <cstdint>
#include <string>

#include "machine/host/wires/telnet_codec.h"

namespace telnet_test {

inline std::string cmd(uint8_t verb, uint8_t opt) {
  using namespace telnet;
  return {static_cast<char>(IAC), static_cast<char>(verb), static_cast<char>(opt)};
}

// What a connection asks for first: BINARY and SUPPRESS-GO-AHEAD both ways.
inline const std::string REQUESTS =
    cmd(telnet::WILL, telnet::OPT_BINARY) + cmd(telnet::DO, telnet::OPT_BINARY) +
    cmd(telnet::WILL, telnet::OPT_SGA) + cmd(telnet::DO, telnet::OPT_SGA);
// A server's answer that agrees to all four.
inline const std::string AGREE =
    cmd(telnet::DO, telnet::OPT_BINARY) + cmd(telnet::WILL, telnet::OPT_BINARY) +
    cmd(telnet::DO, telnet::OPT_SGA) + cmd(telnet::WILL, telnet::OPT_SGA);

}  // namespace telnet_test
