// A wire is a host byte stream that stands for a serial line: a serial device, a
// pseudo-terminal, a TCP connection, a spawned command, or (in tests) memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class Wire {
 public:
  virtual ~Wire() = default;
  // Never blocks: the bytes read, 0 when nothing is waiting or the wire is lost.
  virtual size_t read(uint8_t* buffer, size_t n) = 0;
  // Never blocks: the bytes accepted, 0 when the wire cannot take more now.
  virtual size_t write(const uint8_t* bytes, size_t n) = 0;
  // The peer hung up, the connection dropped or the device went away.
  virtual bool lost() const { return false; }
  // Descriptor for the idle wait's poll(), or -1.
  virtual int fd() const { return -1; }
  // What another program attaches to, when that is worth saying (a new pty's path), else "".
  virtual std::string name() const { return ""; }

  // Line settings. Wires without modem lines ignore them and report CTS on.
  virtual bool has_modem_lines() const { return false; }
  virtual void set_speed(long /*bits_per_second*/) {}
  virtual void set_format_8n1() {}
  virtual void set_modem_lines(bool /*dtr*/, bool /*rts*/) {}
  virtual void set_break(bool /*on*/) {}
  virtual bool cts() { return true; }
};

// Opens the wire a KORIMENA_LINEn value names: a device path, "pty", "tcp:HOST:PORT",
// "listen:[HOST:]PORT" or "exec:COMMAND". nullptr with *why set on failure.
std::unique_ptr<Wire> open_host_wire(const std::string& wire_spec, std::string* why);
