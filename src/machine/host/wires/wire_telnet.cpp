// The telnet wires: the codec between a TCP wire and the line, and their opener.
#include "machine/host/wires/wire_telnet.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "machine/host/wires/wire_fd.h"
#include "machine/messages/messages.h"
#include "machine/pc98/signal_wait.h"

namespace {

// How long an open waits for the server's answers to our requests.
constexpr int NEGOTIATION_WAIT_MS = 2000;
// The line's data kept from the negotiation at most; beyond it the rest waits in the socket.
constexpr size_t EARLY_CAP = 65536;
// Program bytes encoded at one write at most (a write may carry twice as many).
constexpr size_t WRITE_CHUNK = 16384;
// Reads of the inner wire in one read() that may bring negotiation only.
constexpr int READ_ROUNDS = 8;

long now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

}  // namespace

TelnetWire::TelnetWire(std::unique_ptr<Wire> inner, std::string label,
                       const TelnetSettings& settings)
    : inner_(std::move(inner)), label_(std::move(label)), codec_(settings) {}

TelnetWire::~TelnetWire() {
  hold_wake(false);
}

void TelnetWire::hold_wake(bool on) {
  if (on && wake_fd_ < 0) {
    wake_fd_ = eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK);
  } else if (!on && wake_fd_ >= 0) {
    close(wake_fd_);
    wake_fd_ = -1;
  }
}

int TelnetWire::fd() const {
  // While lost, the inner wire's own: what to watch for its return.
  if (inner_->lost()) return inner_->fd();
  return wake_fd_ >= 0 ? wake_fd_ : inner_->fd();
}

size_t TelnetWire::unsent() const {
  return inner_->unsent() + (inner_->lost() ? 0 : codec_.queued());
}

bool TelnetWire::output_held() const {
  return !inner_->lost() && (codec_.queued() > 0 || inner_->output_held());
}

void TelnetWire::tend() {
  inner_->tend();
  follow_connection();
  after_codec();
}

// A new inner connection knows nothing of the last one's negotiation: it starts afresh. The
// program runs on meanwhile; the answers are taken as they arrive.
void TelnetWire::follow_connection() {
  if (inner_->connection() == connection_ || inner_->lost()) return;
  begin_connection(0);
}

void TelnetWire::begin_connection(int wait_ms) {
  connection_ = inner_->connection();
  early_.clear();
  hold_wake(false);
  codec_.start();
  flush();
  long deadline = now_ms() + wait_ms;
  bool timed_out = false;
  while (!codec_.settled() && !inner_->lost() && inner_->fd() >= 0 && wait_ms > 0 &&
         early_.size() < EARLY_CAP) {
    long left = deadline - now_ms();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    short events = static_cast<short>(POLLIN | (codec_.to_network().empty() ? 0 : POLLOUT));
    pollfd p{inner_->fd(), events, 0};
    if (poll_until_signal(&p, 1, static_cast<int>(left)) < 0) {
      if (errno == EINTR) run_shutdown_now();
      break;
    }
    uint8_t buffer[4096];
    size_t got = inner_->read(buffer, sizeof buffer);
    early_.append(reinterpret_cast<char*>(buffer), codec_.from_network(buffer, got, buffer));
    flush();
  }
  if (timed_out) {
    tell(HOST_FORMAT(
        "サーバが %d ミリ秒のうちに telnet で答えません (ただの TCP なら tcp:HOST:PORT)", wait_ms));
  }
  after_codec();
  hold_wake(!early_.empty());
}

void TelnetWire::set_notice(WireNotice notice) {
  notice_ = std::move(notice);
  for (const std::string& text : held_notices_) notice_(text);
  held_notices_.clear();
}

void TelnetWire::tell(const std::string& text) {
  std::string line = label_ + ": " + text;
  if (notice_) {
    notice_(line);
  } else {
    held_notices_.push_back(line);
  }
}

// What the codec queued goes out, and what it has to say is told. True when nothing is
// left waiting for the inner wire.
bool TelnetWire::flush() {
  std::string& out = codec_.to_network();
  if (out.empty()) return true;
  size_t sent = inner_->write(reinterpret_cast<const uint8_t*>(out.data()), out.size());
  out.erase(0, sent);
  return out.empty();
}

void TelnetWire::after_codec() {
  flush();
  std::vector<std::string>& notices = codec_.notices();
  for (const std::string& text : notices) tell(text);
  notices.clear();
}

size_t TelnetWire::read(uint8_t* buffer, size_t n) {
  if (n == 0) return 0;
  follow_connection();
  flush();
  if (!early_.empty()) {
    size_t k = n < early_.size() ? n : early_.size();
    std::memcpy(buffer, early_.data(), k);
    early_.erase(0, k);
    if (early_.empty()) hold_wake(false);
    return k;
  }
  for (int round = 0; round < READ_ROUNDS; ++round) {
    size_t got = inner_->read(buffer, n);
    if (got == 0) return 0;
    // Decoded in place: the data is never longer than what carried it.
    size_t k = codec_.from_network(buffer, got, buffer);
    after_codec();
    if (k > 0) return k;
  }
  return 0;
}

size_t TelnetWire::write(const uint8_t* bytes, size_t n) {
  // Answers and a cut pair go first; while they cannot, the line takes nothing.
  if (n == 0) return 0;
  follow_connection();
  if (!flush()) return 0;
  if (n > WRITE_CHUNK) n = WRITE_CHUNK;
  // A transfer's blocks mostly: no copy, nothing to account for.
  if (codec_.passes_unchanged(bytes, n)) return inner_->write(bytes, n);
  codec_.from_program(bytes, n);
  const std::string& out = codec_.to_network();
  size_t sent = inner_->write(reinterpret_cast<const uint8_t*>(out.data()), out.size());
  return codec_.sent_of_program(bytes, n, sent);
}

void TelnetWire::set_speed(long bits_per_second) {
  codec_.set_speed(bits_per_second);
  after_codec();
}

void TelnetWire::set_format_8n1() {
  codec_.set_format_8n1();
  after_codec();
}

void TelnetWire::set_modem_lines(bool dtr, bool rts) {
  codec_.set_modem_lines(dtr, rts);
  after_codec();
}

void TelnetWire::set_break(bool on) {
  codec_.set_break(on);
  after_codec();
}

void set_wire_notice(Wire& wire, WireNotice notice) {
  if (auto* telnet_wire = dynamic_cast<TelnetWire*>(&wire)) {
    telnet_wire->set_notice(std::move(notice));
    return;
  }
  set_serial_wire_notice(wire, std::move(notice));
}

std::string terminal_type_from_environment() {
  const char* name = std::getenv("KORIMENA_TERMINAL_TYPE");
  return name != nullptr && *name != 0 ? name : DEFAULT_TERMINAL_TYPE;
}

std::unique_ptr<Wire> open_telnet_wire(const std::string& address, bool com_port,
                                       std::string* why) {
  std::string kind = com_port ? "rfc2217" : "telnet";
  std::string label = kind + ":" + address;
  std::string host, port;
  if (!split_host_port(address, false, &host, &port)) {
    *why = HOST_FORMAT("%s: 形が違います (%s)", label.c_str(), (kind + ":HOST:PORT").c_str());
    return nullptr;
  }
  std::string reason;
  std::unique_ptr<Wire> tcp = open_tcp_wire(address, &reason);
  if (!tcp) {
    // The TCP wire names itself; the user named this one.
    std::string tcp_label = "tcp:" + address;
    *why = reason.compare(0, tcp_label.size(), tcp_label) == 0
               ? label + reason.substr(tcp_label.size())
               : label + ": " + reason;
    return nullptr;
  }
  TelnetSettings settings;
  settings.com_port = com_port;
  settings.terminal_type = terminal_type_from_environment();
  auto wire = std::make_unique<TelnetWire>(std::move(tcp), label, settings);
  wire->begin_connection(NEGOTIATION_WAIT_MS);
  return wire;
}
