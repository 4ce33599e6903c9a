// Telnet wires, "telnet:HOST:PORT" and "rfc2217:HOST:PORT": a serial line shared across the
// network by a device server (ser2net, a lab's terminal server). The protocol stays inside
// the wire: the line sees a byte stream with speed and modem lines, as from a device.
//
// A TelnetWire holds the byte stream it runs over (a TCP wire, which reconnects by itself)
// and puts the telnet codec between it and the line. It follows the inner wire's life cycle:
// each new inner connection starts the negotiation again, without waiting, and the line's
// settings reach the server again once COM-PORT-OPTION holds on it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/host/wires/telnet_codec.h"
#include "machine/pc98/wire.h"

using WireNotice = std::function<void(const std::string&)>;

class TelnetWire : public Wire {
 public:
  // `label` names the wire in its notices ("rfc2217:HOST:PORT").
  TelnetWire(std::unique_ptr<Wire> inner, std::string label, const TelnetSettings& settings);
  ~TelnetWire() override;
  TelnetWire(const TelnetWire&) = delete;
  TelnetWire& operator=(const TelnetWire&) = delete;

  // The first connection: negotiates, and waits up to wait_ms for the server's answers (when
  // the inner wire has a descriptor), so that the program's first bytes already go in the
  // agreed form. Later connections negotiate as the answers arrive.
  void begin_connection(int wait_ms);
  // Where notices go; those given before go there at once.
  void set_notice(WireNotice notice);

  size_t read(uint8_t* buffer, size_t n) override;
  size_t write(const uint8_t* bytes, size_t n) override;
  bool lost() const override { return inner_->lost(); }
  bool gone() const override { return inner_->gone(); }
  uint32_t connection() const override { return inner_->connection(); }
  void tend() override;
  int next_tend_ms() const override { return inner_->next_tend_ms(); }
  std::string lost_reason() const override { return inner_->lost_reason(); }
  std::string peer() const override { return inner_->peer(); }
  size_t unsent() const override;
  bool output_held() const override;
  int fd() const override;
  std::string name() const override { return inner_->name(); }

  void set_speed(long bits_per_second) override;
  void set_format_8n1() override;
  void set_modem_lines(bool dtr, bool rts) override;
  void set_break(bool on) override;
  bool cts() override { return codec_.cts(); }

  const TelnetCodec& codec() const { return codec_; }

 private:
  void follow_connection();
  bool flush();
  void after_codec();
  void tell(const std::string& text);
  void hold_wake(bool on);

  std::unique_ptr<Wire> inner_;
  std::string label_;
  TelnetCodec codec_;
  uint32_t connection_ = 0;  // the inner connection the codec's negotiation belongs to
  // The line's data that came while the connection was negotiated, before the line read.
  std::string early_;
  // Readable while early_ holds data, so the idle wait does not sleep on it.
  int wake_fd_ = -1;
  WireNotice notice_;
  std::vector<std::string> held_notices_;
};

// Where a telnet wire's notices go (a server that refuses COM-PORT-OPTION, a setting it did
// not take); other wires have none to give.
void set_wire_notice(Wire& wire, WireNotice notice);

// The terminal type a telnet wire answers with: KORIMENA_TERMINAL_TYPE, else the default.
std::string terminal_type_from_environment();
