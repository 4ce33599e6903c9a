#include "machine/host/host_machine.h"

#include <time.h>

#include <cstdlib>
#include <cstring>

#include "machine/host/terminal/terminal.h"
#include "machine/host/wires/wire_telnet.h"
#include "machine/messages/messages.h"
#include "machine/pc98/signal_wait.h"
#include "machine/pc98/wire.h"

namespace {

constexpr int64_t PERIODIC_NS = 1000000;  // host work at most once a millisecond
constexpr int HOST_IDLE_RUN_BEFORE_WAIT = 4;

HostMachine* g_host = nullptr;

TerminalConsoleOptions console_options() {
  // Handlers first: from raw mode on, every way out puts the terminal back.
  host_terminal::install_signal_handlers();
  return TerminalConsoleOptions::from_environment();
}

}  // namespace

HostMachine::HostMachine() : console_(console_options()), tovbios_(*this), rs232c_(*this) {
  console_.on_gone = [this]() { request_shutdown(); };
  // A blocking call (a FIFO, a connect, a look-up) ends on a shutdown signal too.
  g_host = this;
  signal_wait_set(
      host_terminal::wake_fd(), []() { return g_host->take_signals(); },
      []() { g_host->console_.flush(); });
  TerminalConsoleOptions terminal = TerminalConsoleOptions::from_environment();
  std::string cast_failure;
  if (!cast_.start_from_environment(terminal.out_fd, terminal.charset, &cast_failure)) {
    cast_failure = "KORIMENA_CAST: " + cast_failure;
  }
  if (cast_.recording()) {
    console_.on_output = [this](const char* bytes, size_t n) { cast_.output(bytes, n); };
  }
  console_.start();
  if (!cast_failure.empty()) notice(cast_failure.c_str());
  // The wait wakes on keys, wires, signals and each new second, so a few empty polls are
  // enough: fewer read() calls that find nothing while a transfer waits for its answer.
  set_idle_run_before_wait(HOST_IDLE_RUN_BEFORE_WAIT);
  const char* times = std::getenv("KORIMENA_TIMES");
  set_timing_record_wanted(times != nullptr && std::strcmp(times, "1") == 0);
  const char* tovbios = std::getenv("KORIMENA_TOVBIOS");
  if (tovbios == nullptr || std::strcmp(tovbios, "off") != 0) tovbios_.install();
}

HostMachine::~HostMachine() {
  signal_wait_set(-1, nullptr, nullptr);
  g_host = nullptr;
  console_.finish();
  cast_.finish();
}

bool HostMachine::take_signals() {
  handle_signals();
  return shutdown_requested();
}

void HostMachine::set_line_wire(int line, const std::string& wire_spec,
                                const WireOptions& options) {
  chosen_wires_[line] = {wire_spec, options};
}

std::string HostMachine::line_spec(int line) const {
  auto chosen = chosen_wires_.find(line);
  if (chosen != chosen_wires_.end()) return chosen->second.first;
  std::string name = "KORIMENA_LINE" + std::to_string(line);
  const char* value = std::getenv(name.c_str());
  if (value != nullptr && *value != 0) return value;
  return line == 0 ? "/dev/ttyS0" : "pty";
}

std::unique_ptr<Wire> HostMachine::open_line_wire(int line, std::string* why) {
  std::string wire_spec = line_spec(line);
  std::string reason;
  auto chosen = chosen_wires_.find(line);
  WireOptions options = chosen != chosen_wires_.end() ? chosen->second.second : WireOptions{};
  std::unique_ptr<Wire> wire = open_host_wire(wire_spec, options, &reason);
  if (!wire) {
    // Which wire, and why.
    *why = reason.compare(0, wire_spec.size(), wire_spec) == 0 ? reason : wire_spec + ": " + reason;
    return nullptr;
  }
  std::string attach = wire->name();
  if (!attach.empty()) post_notice(HOST_FORMAT("回線%d: %s", line, attach.c_str()).c_str());
  set_wire_notice(*wire, [this, line](const std::string& text) {
    post_notice(HOST_FORMAT("回線%d: %s", line, text.c_str()).c_str());
  });
  return wire;
}

int64_t HostMachine::now_seconds() {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<int64_t>(t.tv_sec);
}

int64_t HostMachine::now_ms() {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void HostMachine::handle_signals() {
  if (!host_terminal::signal_pending()) return;
  if (host_terminal::take_shutdown_request()) request_shutdown();
  if (host_terminal::take_resize()) {
    console_.resize();
    cast_.resized();
  }
}

void HostMachine::periodic() {
  handle_signals();
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  int64_t now = static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  if (now - last_periodic_ns_ < PERIODIC_NS) return;
  last_periodic_ns_ = now;
  console_.read_input();
  pump_devices_input();
  console_.flush_if_stale(now / 1000000);
}

void HostMachine::idle_wait() {
  int output_due = console_.flush_before_wait(host_monotonic_ms());
  handle_signals();
  // Once, so the next touch runs the shutdown; the shutdown's own waits are real waits.
  if (shutdown_requested() && !shutdown_seen_) {
    shutdown_seen_ = true;
    return;
  }
  // A program in a timed wait reads the clock: its wait ends in the second it should. One
  // that has not read it since it last woke waits for what may arrive, without a timer.
  int timeout = clock_read_since_wake() ? HostLoop::ms_to_next_second() : -1;
  if (wake_by_ms() >= 0) {  // a wait shorter than a second
    int64_t left = wake_by_ms() - now_ms();
    timeout = HostLoop::sooner(timeout, left < 0 ? 0 : static_cast<int>(left));
  }
  timeout = HostLoop::sooner(timeout, console_.key_wait_ms());  // a lone ESC
  timeout = HostLoop::sooner(timeout, output_due);
  timeout = HostLoop::sooner(timeout, devices_wake_ms());  // a lost wire's next try
  short ready = loop_.wait(console_.input_fd(), host_terminal::wake_fd(), devices(), timeout);
  if (ready != 0) console_.read_input();
  handle_signals();
}

void HostMachine::exit_now(int status) {
  console_.finish();
  cast_.finish();
  std::exit(status);
}

void HostMachine::notice(const char* utf8_text) {
  console_.notice(utf8_text);
}
