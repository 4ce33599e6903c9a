// The client side of telnet for a serial line across the network, as a pure state machine:
// bytes from the server in, the line's data and the answers out; the program's bytes in,
// bytes for the server out. The wires in wire_telnet.cpp run it between a TCP socket and
// the line.
//
// - Negotiation by the Q method (RFC 1143), so no request is ever answered in a loop: BINARY
//   (RFC 856) and SUPPRESS-GO-AHEAD are asked for both ways, the server may ECHO (we never
//   do), TERMINAL-TYPE (RFC 1091) is answered with the name set up, and every other option
//   is refused once.
// - IAC IAC is one FFh both ways; NOP, GA, AYT, DM and the other commands, and the
//   subnegotiations of options not in force, are consumed. Until BINARY holds in a
//   direction, CR goes out as CR NUL and CR NUL comes in as CR (RFC 854).
// - With `com_port` (RFC 2217, telnet_com_port.cpp): the line's speed, 8N1, DTR, RTS and
//   break go to the server whenever COM-PORT-OPTION comes into force or the program changes
//   them; the server's answers are checked, its NOTIFY-MODEMSTATE gives CTS.
//
// What is negotiated belongs to one connection: start() forgets it and asks again, and the
// line settings the program made are sent again once COM-PORT-OPTION holds.
//
// Pure: no descriptors and no clock, so tests and fuzzers drive it alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace telnet {
// Commands (RFC 854).
constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, GA = 249,
                  AYT = 246, DM = 242, NOP = 241, SE = 240;
// Options.
constexpr uint8_t OPT_BINARY = 0, OPT_ECHO = 1, OPT_SGA = 3, OPT_TERMINAL_TYPE = 24,
                  OPT_COM_PORT = 44;
// TERMINAL-TYPE subnegotiation.
constexpr uint8_t TTYPE_IS = 0, TTYPE_SEND = 1;
// COM-PORT-OPTION commands from the client; the server answers with the same code + 100.
constexpr uint8_t CP_SIGNATURE = 0, CP_SET_BAUDRATE = 1, CP_SET_DATASIZE = 2, CP_SET_PARITY = 3,
                  CP_SET_STOPSIZE = 4, CP_SET_CONTROL = 5, CP_NOTIFY_LINESTATE = 6,
                  CP_NOTIFY_MODEMSTATE = 7, CP_SET_LINESTATE_MASK = 10, CP_SET_MODEMSTATE_MASK = 11,
                  CP_SERVER = 100;
constexpr uint8_t CP_PARITY_NONE = 1, CP_STOPSIZE_1 = 1;
// SET-CONTROL values.
constexpr uint8_t CP_FLOW_NONE = 1, CP_BREAK_ON = 5, CP_BREAK_OFF = 6, CP_DTR_ON = 8,
                  CP_DTR_OFF = 9, CP_RTS_ON = 11, CP_RTS_OFF = 12;
// NOTIFY-MODEMSTATE bits.
constexpr uint8_t CP_MODEM_CTS = 0x10;
}  // namespace telnet

struct TelnetSettings {
  bool com_port = false;  // RFC 2217: offer COM-PORT-OPTION and drive the server's port
  // Our answer to TERMINAL-TYPE. Kept to printable ASCII and 40 characters (RFC 1091);
  // empty becomes DEFAULT_TERMINAL_TYPE.
  std::string terminal_type;
};

// What a PC-98 console carries out: ANSI.SYS-style cursor moves, erase, insert and delete
// line, attributes and colours.
constexpr const char* DEFAULT_TERMINAL_TYPE = "ANSI";

class TelnetCodec {
 public:
  explicit TelnetCodec(const TelnetSettings& settings);

  // A new connection: every option back to off, our requests queued for the server.
  void start();

  // Bytes from the server. The line's data goes to `data`, which may be `bytes` itself (the
  // data is never longer); returns its length. Answers are queued on to_network().
  size_t from_network(const uint8_t* bytes, size_t n, uint8_t* data);
  // The program's bytes, encoded onto to_network().
  void from_program(const uint8_t* bytes, size_t n);
  // After from_program(bytes, n) on an empty to_network() and `sent` of those bytes written:
  // returns how many program bytes went, and leaves queued only the second byte of an IAC
  // IAC or CR NUL pair the write cut (that program byte counts as gone). The rest is
  // dropped: the caller offers those bytes again.
  size_t sent_of_program(const uint8_t* bytes, size_t n, size_t sent);
  // The program's bytes go to the server as they are: BINARY holds our way and none is IAC.
  bool passes_unchanged(const uint8_t* bytes, size_t n) const {
    return binary_out() && std::memchr(bytes, telnet::IAC, n) == nullptr;
  }
  // Bytes for the server, in order; the caller writes and erases them.
  std::string& to_network() { return out_; }
  size_t queued() const { return out_.size(); }

  // Every request of ours has had its answer.
  bool settled() const;
  bool binary_out() const { return c_.options[telnet::OPT_BINARY].us == Q::YES; }
  bool binary_in() const { return c_.options[telnet::OPT_BINARY].him == Q::YES; }
  bool server_echoes() const { return c_.options[telnet::OPT_ECHO].him == Q::YES; }

  // Line settings (RFC 2217). Kept until COM-PORT-OPTION holds, then sent; each change is
  // sent once.
  void set_speed(long bits_per_second);
  void set_format_8n1();
  void set_modem_lines(bool dtr, bool rts);
  void set_break(bool on);
  bool com_port_active() const;
  // The server's CTS, on until it reports otherwise (and without COM-PORT-OPTION).
  bool cts() const { return !com_port_active() || c_.cts; }

  // Texts for the user (English, without the wire's name), in order; the caller takes them.
  std::vector<std::string>& notices() { return notices_; }

 private:
  enum class Q : uint8_t { NO, YES, WANTNO, WANTYES };  // RFC 1143
  struct Option {
    Q us = Q::NO, him = Q::NO;
    bool us_opposite = false, him_opposite = false;
    bool us_refused = false, him_refused = false;  // said WONT / DONT once already
  };
  enum class State : uint8_t { DATA, IAC, WILL, WONT, DO, DONT, SB_OPTION, SB_DATA, SB_IAC };
  // Longer subnegotiations are cut: none of those we act on comes near it.
  static constexpr size_t SUB_CAP = 64;
  // Server answers being waited for, by kind; a request that is never answered falls out.
  enum Answer { BAUD, DATASIZE, PARITY, STOPSIZE, FLOW, BREAK, DTR, RTS, ANSWER_KINDS };
  static constexpr int PENDING_CAP = 4;
  struct Pending {
    uint32_t values[PENDING_CAP];
    int count = 0;
  };
  // What belongs to one connection; start() puts it back as new.
  struct Connection {
    Option options[256];
    State state = State::DATA;
    bool cr_seen = false;  // the last data byte was CR and BINARY is not in force
    uint8_t sub_option = 0;
    uint8_t sub[SUB_CAP];
    size_t sub_len = 0;
    // What the server was told (-1: nothing yet).
    long speed_sent = -1;
    bool format_sent = false;
    int dtr_sent = -1, rts_sent = -1, break_sent = 0;
    bool cts = true;
    Pending pending[ANSWER_KINDS];
  };

  // telnet_codec.cpp
  void command(uint8_t b, uint8_t* data, size_t* o);
  void received_will(uint8_t opt);
  void received_wont(uint8_t opt);
  void received_do(uint8_t opt);
  void received_dont(uint8_t opt);
  void ask_us(uint8_t opt);
  void ask_him(uint8_t opt);
  void us_changed(uint8_t opt, bool from_our_request);
  void subnegotiation();
  bool accept_us(uint8_t opt) const;
  bool accept_him(uint8_t opt) const;
  void send_command(uint8_t verb, uint8_t opt);
  void send_sub(uint8_t opt, const uint8_t* payload, size_t n);

  // telnet_com_port.cpp
  void com_port_started();
  void com_port_message(const uint8_t* message, size_t n);
  void send_com(uint8_t code, const uint8_t* value, size_t n);
  void send_com_byte(uint8_t code, uint8_t value) { send_com(code, &value, 1); }
  void send_speed();
  void send_format();
  void send_control(Answer kind, uint8_t value);
  void expect(Answer kind, uint32_t value);
  void answered(Answer kind, uint32_t value);
  static std::string describe(Answer kind, uint32_t value);

  TelnetSettings settings_;
  Connection c_;
  std::string out_;
  std::vector<std::string> notices_;
  bool refusal_told_ = false;
  // What the program set (-1: not yet); a new connection is told it again.
  long speed_ = -1;
  int dtr_ = -1, rts_ = -1, break_ = 0;
};
