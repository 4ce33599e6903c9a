// The host machine: the PC-98, MS-DOS and TOVBIOS standing in on Linux. The console on the
// user's terminal, the calendar clock, the wires of KORIMENA_LINE0 to KORIMENA_LINE32, TOVBIOS
// at INT 60h (unless KORIMENA_TOVBIOS=off), the built-in port on line 0, the idle wait in
// poll(), and the way out that always puts the terminal back.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "machine/host/replay/session_cast.h"
#include "machine/host/terminal/terminal_console.h"
#include "machine/host/wires/host_loop.h"
#include "machine/pc98/machine_core.h"
#include "machine/pc98/rs232c.h"
#include "machine/pc98/tovbios.h"
#include "machine/pc98/wire.h"

class HostMachine : public Machine {
 public:
  HostMachine();
  ~HostMachine() override;

  std::unique_ptr<Wire> open_line_wire(int line, std::string* why) override;
  ConsoleDevice& console() override { return console_; }
  int64_t now_seconds() override;
  int64_t now_ms() override;
  void idle_wait() override;
  [[noreturn]] void exit_now(int status) override;
  void notice(const char* utf8_text) override;

  // The wire of a line: the one the start-up chose (a device or a profile the user named),
  // else the one KORIMENA_LINEn names, else the default: /dev/ttyS0 for line 0, pty otherwise.
  std::string line_spec(int line) const;
  void set_line_wire(int line, const std::string& wire_spec, const WireOptions& options);

  // Takes the signals that came; whether the shutdown is asked for.
  bool take_signals();

 protected:
  void periodic() override;

 private:
  void handle_signals();

  TerminalConsole console_;
  SessionCast cast_;
  Tovbios tovbios_;
  Rs232c rs232c_;
  HostLoop loop_;
  std::map<int, std::pair<std::string, WireOptions>> chosen_wires_;
  int64_t last_periodic_ns_ = 0;
  bool shutdown_seen_ = false;
};
