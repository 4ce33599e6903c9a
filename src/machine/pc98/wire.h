// A wire is a host byte stream that stands for a serial line: a serial device, a
// pseudo-terminal, a TCP connection, a device server's telnet port, a spawned command, or
// (in tests) memory.
//
// Life cycle. A wire is connected, lost, and connected again, as often as its kind allows:
// a device path is reopened when it reappears, a tcp client reconnects with back-off, a
// listener takes its next connection, a pty its next peer; an exec command that ended is
// gone for good. How a wire comes back is its own business; its owner (one per line, see
// line_link.h) only looks:
//   - connection() increases each time a new connection begins, so whoever holds state about
//     the far end (a decorator's negotiation, the line's settings) starts it again;
//   - lost() says the wire moves no bytes now; gone() that it never will again;
//   - tend() gives a lost wire its chance to come back, and next_tend_ms() says when it wants
//     that chance next (a retry timer), so the idle wait can sleep until then;
//   - while lost, fd() is what to watch for the wire's return (or -1).
// No call ever blocks: reconnecting is done with non-blocking calls spread over tend().
// After a new connection the owner applies the line's settings (speed, frame, DTR, RTS,
// break) to the wire again.
//
// Output. write() hands bytes to the host's queue (unsent() counts them until the far end
// takes them). A wire that must keep some itself (a decorator whose encoded pair the host
// took only half of) says so with output_held(): the owner then has the idle wait watch for
// room to write, and tend(), which the owner calls at every pump, writes them.
//
// Decorators (a protocol kept inside the wire, e.g. telnet over tcp) hold an inner wire and
// forward every call; they reset their own state when the inner connection() changes.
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
  // Lost for good: nothing will bring this wire back (implies lost()).
  virtual bool gone() const { return false; }
  // 0 before the first connection (a device that is not there yet), then 1, 2, ...
  virtual uint32_t connection() const { return 1; }
  // Lets a lost wire try to come back when its time has come, and a connected one write what
  // it holds; cheap when there is nothing to do. Never blocks.
  virtual void tend() {}
  // Milliseconds until tend() wants to run again, or -1 when no timer is pending.
  virtual int next_tend_ms() const { return -1; }
  // Why the wire is lost, for the user ("waiting for /dev/ttyUSB0", "the command ended with
  // exit status 1"), or "".
  virtual std::string lost_reason() const { return ""; }
  // What the present connection is with (device path, peer address), or "".
  virtual std::string peer() const { return ""; }
  // Bytes write() accepted that the far end has not taken yet (the host's queue and what the
  // wire holds itself), for the bounded drain at close: the owner drains before it destroys
  // the wire, and a wire's destructor may discard what is still left.
  virtual size_t unsent() const { return 0; }
  // Some of what write() accepted waits in the wire itself, for room in the host's queue.
  virtual bool output_held() const { return false; }

  // Descriptor for the idle wait's poll(), or -1.
  virtual int fd() const { return -1; }
  // What another program attaches to, when that is worth saying (a new pty's path), else "".
  virtual std::string name() const { return ""; }

  // Line settings. Wires without modem lines ignore them and report CTS on.
  virtual void set_speed(long /*bits_per_second*/) {}
  virtual void set_format_8n1() {}
  virtual void set_modem_lines(bool /*dtr*/, bool /*rts*/) {}
  virtual void set_break(bool /*on*/) {}
  virtual bool cts() { return true; }
};

// What the user's configuration adds to a wire: RTS/CTS flow control done by the host, on a
// device wire whose lines the program does not drive itself.
struct WireOptions {
  bool rts_cts = false;
};

// Opens the wire a KORIMENA_LINEn value names: a device path, "pty", "tcp:HOST:PORT",
// "listen:[HOST:]PORT", "exec:COMMAND", or a serial line shared by a device server:
// "telnet:HOST:PORT" (telnet, negotiated inside the wire) and "rfc2217:HOST:PORT" (telnet
// that also sets the server's port: speed, 8N1, DTR, RTS, break; CTS from it). nullptr with
// *why set on failure. A device path that does not exist yet opens as a lost wire that waits
// for it.
std::unique_ptr<Wire> open_host_wire(const std::string& wire_spec, const WireOptions& options,
                                     std::string* why);
inline std::unique_ptr<Wire> open_host_wire(const std::string& wire_spec, std::string* why) {
  return open_host_wire(wire_spec, WireOptions{}, why);
}
