// What the host wire tests share: bounded waits on descriptors and wires, and openers.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "machine/pc98/wire.h"

namespace wire_test {

inline long now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// Polls until `done` or the deadline; each round waits on `fd` (if any) for up to 50 ms.
inline bool eventually(const std::function<bool()>& done, int fd = -1, long limit_ms = 5000) {
  long deadline = now_ms() + limit_ms;
  while (!done()) {
    if (now_ms() > deadline) return false;
    pollfd p{fd, POLLIN, 0};
    poll(&p, fd >= 0 ? 1 : 0, 50);
  }
  return true;
}

// Reads from the wire until `n` bytes have come or the deadline passes.
inline std::string read_wire(Wire& w, size_t n, long limit_ms = 5000) {
  std::string got;
  eventually(
      [&] {
        uint8_t buf[4096];
        size_t k = w.read(buf, sizeof buf);
        got.append(reinterpret_cast<char*>(buf), k);
        return got.size() >= n || w.lost();
      },
      w.fd(), limit_ms);
  return got;
}

inline void write_wire(Wire& w, const std::string& s) {
  size_t done = 0;
  ASSERT_TRUE(eventually([&] {
    done += w.write(reinterpret_cast<const uint8_t*>(s.data()) + done, s.size() - done);
    return done == s.size();
  }));
}

inline std::string read_fd(int fd, size_t n) {
  std::string got;
  eventually(
      [&] {
        char buf[4096];
        ssize_t k = ::read(fd, buf, sizeof buf);
        if (k > 0) got.append(buf, static_cast<size_t>(k));
        return got.size() >= n || k == 0;
      },
      fd);
  return got;
}

inline void write_fd(int fd, const std::string& s) {
  ASSERT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

inline bool drained_until_lost(Wire& w) {
  return eventually(
      [&] {
        uint8_t buf[256];
        w.read(buf, sizeof buf);
        return w.lost();
      },
      w.fd());
}

// Bytes a cooked terminal or a text-mode pipe would change.
inline const std::string BINARY("a\r\nb\n\x00\x03\x11\x13\x1b\x7f\xff", 13);

inline std::unique_ptr<Wire> open_ok(const std::string& wire_spec) {
  std::string why;
  std::unique_ptr<Wire> w = open_host_wire(wire_spec, &why);
  EXPECT_TRUE(w) << wire_spec << ": " << why;
  return w;
}

inline int open_slave(const std::string& path) {
  return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// Gives a lost wire its looks until `done`, as the idle wait and the pumps do.
inline bool tended_until(Wire& w, const std::function<bool()>& done, long limit_ms = 5000) {
  return eventually(
      [&] {
        w.tend();
        return done();
      },
      w.fd(), limit_ms);
}

}  // namespace wire_test
