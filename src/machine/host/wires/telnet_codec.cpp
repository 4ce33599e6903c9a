// Telnet: the reader, the writer and the option negotiation (RFC 854, 855, 856, 858, 1091,
// 1143). The COM-PORT-OPTION messages are in telnet_com_port.cpp.
#include "machine/host/wires/telnet_codec.h"

#include <cstring>

#include "machine/messages/messages.h"

using namespace telnet;

namespace {

constexpr uint8_t CR = 0x0D;
constexpr size_t TERMINAL_TYPE_MAX = 40;  // RFC 1091

std::string clean_terminal_type(const std::string& name) {
  std::string out;
  for (char ch : name) {
    if (ch > 0x20 && ch < 0x7F && out.size() < TERMINAL_TYPE_MAX) out.push_back(ch);
  }
  return out.empty() ? DEFAULT_TERMINAL_TYPE : out;
}

}  // namespace

TelnetCodec::TelnetCodec(const TelnetSettings& settings) : settings_(settings) {
  settings_.terminal_type = clean_terminal_type(settings.terminal_type);
}

void TelnetCodec::start() {
  c_ = Connection{};
  out_.clear();
  ask_us(OPT_BINARY);
  ask_him(OPT_BINARY);
  ask_us(OPT_SGA);
  ask_him(OPT_SGA);
  if (settings_.com_port) ask_us(OPT_COM_PORT);
}

bool TelnetCodec::settled() const {
  for (const Option& o : c_.options) {
    if (o.us == Q::WANTYES || o.us == Q::WANTNO || o.him == Q::WANTYES || o.him == Q::WANTNO) {
      return false;
    }
  }
  return true;
}

bool TelnetCodec::accept_us(uint8_t opt) const {
  return opt == OPT_BINARY || opt == OPT_SGA || opt == OPT_TERMINAL_TYPE ||
         (opt == OPT_COM_PORT && settings_.com_port);
}

// The server may echo what we send; we never echo what it sends.
bool TelnetCodec::accept_him(uint8_t opt) const {
  return opt == OPT_BINARY || opt == OPT_SGA || opt == OPT_ECHO;
}

void TelnetCodec::send_command(uint8_t verb, uint8_t opt) {
  const char bytes[3] = {static_cast<char>(IAC), static_cast<char>(verb), static_cast<char>(opt)};
  out_.append(bytes, 3);
}

void TelnetCodec::send_sub(uint8_t opt, const uint8_t* payload, size_t n) {
  out_.push_back(static_cast<char>(IAC));
  out_.push_back(static_cast<char>(SB));
  out_.push_back(static_cast<char>(opt));
  for (size_t i = 0; i < n; ++i) {
    out_.push_back(static_cast<char>(payload[i]));
    if (payload[i] == IAC) out_.push_back(static_cast<char>(IAC));
  }
  out_.push_back(static_cast<char>(IAC));
  out_.push_back(static_cast<char>(SE));
}

// ---- negotiation, RFC 1143's tables; `us` is what we do, `him` what the server does ----

void TelnetCodec::ask_us(uint8_t opt) {
  Option& o = c_.options[opt];
  if (o.us == Q::NO) {
    o.us = Q::WANTYES;
    send_command(WILL, opt);
  } else if (o.us == Q::WANTNO) {
    o.us_opposite = true;
  } else if (o.us == Q::WANTYES) {
    o.us_opposite = false;
  }
}

void TelnetCodec::ask_him(uint8_t opt) {
  Option& o = c_.options[opt];
  if (o.him == Q::NO) {
    o.him = Q::WANTYES;
    send_command(DO, opt);
  } else if (o.him == Q::WANTNO) {
    o.him_opposite = true;
  } else if (o.him == Q::WANTYES) {
    o.him_opposite = false;
  }
}

void TelnetCodec::received_will(uint8_t opt) {
  Option& o = c_.options[opt];
  switch (o.him) {
    case Q::NO:
      if (accept_him(opt)) {
        o.him = Q::YES;
        send_command(DO, opt);
      } else if (!o.him_refused) {
        o.him_refused = true;
        send_command(DONT, opt);
      }
      return;
    case Q::YES:
      return;
    case Q::WANTNO:
      o.him = o.him_opposite ? Q::YES : Q::NO;  // without the opposite: DONT answered by WILL
      o.him_opposite = false;
      return;
    case Q::WANTYES:
      if (o.him_opposite) {
        o.him = Q::WANTNO;
        o.him_opposite = false;
        send_command(DONT, opt);
      } else {
        o.him = Q::YES;
      }
      return;
  }
}

void TelnetCodec::received_wont(uint8_t opt) {
  Option& o = c_.options[opt];
  switch (o.him) {
    case Q::NO:
      return;
    case Q::YES:
      o.him = Q::NO;
      send_command(DONT, opt);
      return;
    case Q::WANTNO:
      if (o.him_opposite) {
        o.him = Q::WANTYES;
        o.him_opposite = false;
        send_command(DO, opt);
      } else {
        o.him = Q::NO;
      }
      return;
    case Q::WANTYES:
      o.him = Q::NO;
      o.him_opposite = false;
      return;
  }
}

void TelnetCodec::received_do(uint8_t opt) {
  Option& o = c_.options[opt];
  switch (o.us) {
    case Q::NO:
      if (accept_us(opt)) {
        o.us = Q::YES;
        send_command(WILL, opt);
        us_changed(opt, false);
      } else if (!o.us_refused) {
        o.us_refused = true;
        send_command(WONT, opt);
      }
      return;
    case Q::YES:
      return;
    case Q::WANTNO:
      o.us = o.us_opposite ? Q::YES : Q::NO;  // without the opposite: WONT answered by DO
      o.us_opposite = false;
      if (o.us == Q::YES) us_changed(opt, true);
      return;
    case Q::WANTYES:
      if (o.us_opposite) {
        o.us = Q::WANTNO;
        o.us_opposite = false;
        send_command(WONT, opt);
      } else {
        o.us = Q::YES;
        us_changed(opt, true);
      }
      return;
  }
}

void TelnetCodec::received_dont(uint8_t opt) {
  Option& o = c_.options[opt];
  Q was = o.us;
  switch (o.us) {
    case Q::NO:
      return;
    case Q::YES:
      o.us = Q::NO;
      send_command(WONT, opt);
      break;
    case Q::WANTNO:
      if (o.us_opposite) {
        o.us = Q::WANTYES;
        o.us_opposite = false;
        send_command(WILL, opt);
      } else {
        o.us = Q::NO;
      }
      break;
    case Q::WANTYES:
      o.us = Q::NO;
      o.us_opposite = false;
      break;
  }
  if (o.us == Q::NO) us_changed(opt, was == Q::WANTYES);
}

// An option of ours came into force or went out of it; `from_our_request`: the server
// answered a request of ours.
void TelnetCodec::us_changed(uint8_t opt, bool from_our_request) {
  if (opt != OPT_COM_PORT) return;
  if (c_.options[opt].us == Q::YES) {
    com_port_started();
  } else if (from_our_request && !refusal_told_) {
    refusal_told_ = true;
    notices_.push_back(
        HOST_TEXT("サーバが COM-PORT-OPTION を断りました: 速度とモデム線なしで使います"));
  }
}

// ---- the reader ----

size_t TelnetCodec::from_network(const uint8_t* bytes, size_t n, uint8_t* data) {
  size_t i = 0, o = 0;
  while (i < n) {
    if (c_.state != State::DATA) {
      command(bytes[i++], data, &o);
      continue;
    }
    if (binary_in()) {
      // The common case: plain runs up to the next IAC, moved whole.
      const void* hit = std::memchr(bytes + i, IAC, n - i);
      size_t run = hit != nullptr
                       ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - bytes) - i
                       : n - i;
      if (run > 0) {
        if (data + o != bytes + i) std::memmove(data + o, bytes + i, run);  // in place: kept
        o += run;
        i += run;
        c_.cr_seen = false;
      }
      if (i < n) {
        c_.state = State::IAC;
        ++i;
      }
      continue;
    }
    uint8_t b = bytes[i++];
    if (b == IAC) {
      c_.state = State::IAC;
      continue;
    }
    bool after_cr = c_.cr_seen;
    c_.cr_seen = b == CR;
    if (after_cr && b == 0) continue;  // CR NUL is a CR
    data[o++] = b;
  }
  return o;
}

// A byte after IAC, of a negotiation, or of a subnegotiation.
void TelnetCodec::command(uint8_t b, uint8_t* data, size_t* o) {
  switch (c_.state) {
    case State::DATA:
      return;
    case State::IAC:
      c_.state = State::DATA;
      switch (b) {
        case IAC:
          data[(*o)++] = IAC;
          c_.cr_seen = false;
          return;
        case WILL:
          c_.state = State::WILL;
          return;
        case WONT:
          c_.state = State::WONT;
          return;
        case DO:
          c_.state = State::DO;
          return;
        case DONT:
          c_.state = State::DONT;
          return;
        case SB:
          c_.state = State::SB_OPTION;
          return;
        default:  // NOP, GA, AYT, DM, BRK, IP, AO, EC, EL, a stray SE: nothing to do
          return;
      }
    case State::WILL:
      c_.state = State::DATA;
      received_will(b);
      return;
    case State::WONT:
      c_.state = State::DATA;
      received_wont(b);
      return;
    case State::DO:
      c_.state = State::DATA;
      received_do(b);
      return;
    case State::DONT:
      c_.state = State::DATA;
      received_dont(b);
      return;
    case State::SB_OPTION:
      c_.sub_option = b;
      c_.sub_len = 0;
      c_.state = State::SB_DATA;
      return;
    case State::SB_DATA:
      if (b == IAC) {
        c_.state = State::SB_IAC;
      } else if (c_.sub_len < SUB_CAP) {
        c_.sub[c_.sub_len++] = b;
      }
      return;
    case State::SB_IAC:
      if (b == SE) {
        c_.state = State::DATA;
        subnegotiation();
      } else if (b == IAC) {
        c_.state = State::SB_DATA;
        if (c_.sub_len < SUB_CAP) c_.sub[c_.sub_len++] = IAC;
      } else {
        // A command inside a subnegotiation: the server broke off; the command counts.
        c_.state = State::IAC;
        command(b, data, o);
      }
      return;
  }
}

void TelnetCodec::subnegotiation() {
  uint8_t opt = c_.sub_option;
  if (c_.options[opt].us != Q::YES) return;  // of an option not in force: consumed
  if (opt == OPT_TERMINAL_TYPE && c_.sub_len >= 1 && c_.sub[0] == TTYPE_SEND) {
    // One name only: sending the same one again tells a server that asks again the list ends.
    std::string is(1, static_cast<char>(TTYPE_IS));
    is += settings_.terminal_type;
    send_sub(OPT_TERMINAL_TYPE, reinterpret_cast<const uint8_t*>(is.data()), is.size());
  } else if (opt == OPT_COM_PORT) {
    com_port_message(c_.sub, c_.sub_len);
  }
}

// ---- the writer ----

void TelnetCodec::from_program(const uint8_t* bytes, size_t n) {
  if (binary_out()) {
    while (n > 0) {
      const void* hit = std::memchr(bytes, IAC, n);
      size_t run =
          hit != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - bytes) + 1 : n;
      out_.append(reinterpret_cast<const char*>(bytes), run);
      if (hit != nullptr) out_.push_back(static_cast<char>(IAC));
      bytes += run;
      n -= run;
    }
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    out_.push_back(static_cast<char>(bytes[i]));
    if (bytes[i] == IAC) out_.push_back(static_cast<char>(IAC));
    if (bytes[i] == CR) out_.push_back('\0');
  }
}

size_t TelnetCodec::sent_of_program(const uint8_t* bytes, size_t n, size_t sent) {
  if (sent == out_.size()) {  // the common case: all of it went
    out_.clear();
    return n;
  }
  bool binary = binary_out();
  size_t taken = 0, encoded = 0;
  while (taken < n && encoded < sent) {
    uint8_t b = bytes[taken++];
    encoded += (b == IAC || (!binary && b == CR)) ? 2 : 1;
  }
  // encoded is sent, or sent + 1 when the last pair was cut.
  out_.erase(0, sent);
  out_.resize(encoded - sent);
  return taken;
}
