// COM-PORT-OPTION (RFC 2217), the client's side: the line's settings to the server, its
// answers checked against what was asked, CTS from its NOTIFY-MODEMSTATE.
//
// Line state notices, FLOWCONTROL-SUSPEND and -RESUME and the masks' answers are consumed:
// TCP's own flow control already holds us back when the server's port cannot keep up.
#include <cstdio>

#include "machine/host/wires/telnet_codec.h"
#include "machine/messages/messages.h"

using namespace telnet;

namespace {

// Our answer when the server asks who we are.
constexpr char SIGNATURE[] = "KORIMENA";

}  // namespace

// The value of a setting, as the user reads it.
std::string TelnetCodec::describe(Answer kind, uint32_t v) {
  switch (kind) {
    case BAUD:
      return HOST_FORMAT("%lu bps", static_cast<unsigned long>(v));
    case DATASIZE:
      return HOST_FORMAT("データ %u ビット", static_cast<unsigned>(v));
    case PARITY: {
      const char* const parity[] = {HOST_TEXT("パリティ ?"),     HOST_TEXT("パリティなし"),
                                    HOST_TEXT("奇数パリティ"),   HOST_TEXT("偶数パリティ"),
                                    HOST_TEXT("マークパリティ"), HOST_TEXT("スペースパリティ")};
      return v < 6 ? parity[v] : HOST_FORMAT("パリティ %u", static_cast<unsigned>(v));
    }
    case STOPSIZE: {
      const char* const stop[] = {HOST_TEXT("ストップ ? ビット"), HOST_TEXT("ストップ 1 ビット"),
                                  HOST_TEXT("ストップ 2 ビット"), HOST_TEXT("ストップ 1.5 ビット")};
      return v < 4 ? stop[v] : HOST_FORMAT("ストップ幅 %u", static_cast<unsigned>(v));
    }
    default:
      break;
  }
  switch (v) {
    case CP_FLOW_NONE:
      return HOST_TEXT("フロー制御なし");
    case 2:
      return HOST_TEXT("XON/XOFF のフロー制御");
    case 3:
      return HOST_TEXT("ハードウェアのフロー制御");
    case CP_BREAK_ON:
      return HOST_TEXT("ブレーク オン");
    case CP_BREAK_OFF:
      return HOST_TEXT("ブレーク オフ");
    case CP_DTR_ON:
      return HOST_TEXT("DTR オン");
    case CP_DTR_OFF:
      return HOST_TEXT("DTR オフ");
    case CP_RTS_ON:
      return HOST_TEXT("RTS オン");
    case CP_RTS_OFF:
      return HOST_TEXT("RTS オフ");
    default:
      return HOST_FORMAT("制御 %u", static_cast<unsigned>(v));
  }
}

bool TelnetCodec::com_port_active() const {
  return settings_.com_port && c_.options[OPT_COM_PORT].us == Q::YES;
}

void TelnetCodec::send_com(uint8_t code, const uint8_t* value, size_t n) {
  uint8_t message[1 + sizeof SIGNATURE];
  size_t len = n < sizeof message - 1 ? n : sizeof message - 1;
  message[0] = code;
  for (size_t i = 0; i < len; ++i) message[i + 1] = value[i];
  send_sub(OPT_COM_PORT, message, len + 1);
}

// COM-PORT-OPTION came into force: the server's port is told all the program has set.
void TelnetCodec::com_port_started() {
  send_com_byte(CP_SET_LINESTATE_MASK, 0);
  send_com_byte(CP_SET_MODEMSTATE_MASK, CP_MODEM_CTS);
  // RTS and CTS belong to the program, as on a local device.
  send_control(FLOW, CP_FLOW_NONE);
  if (speed_ > 0) {
    send_speed();
  } else {
    send_format();
  }
  if (dtr_ >= 0) send_control(DTR, dtr_ ? CP_DTR_ON : CP_DTR_OFF);
  if (rts_ >= 0) send_control(RTS, rts_ ? CP_RTS_ON : CP_RTS_OFF);
  if (break_) send_control(BREAK, CP_BREAK_ON);
}

void TelnetCodec::send_speed() {
  uint32_t v = static_cast<uint32_t>(speed_);
  const uint8_t bytes[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  send_com(CP_SET_BAUDRATE, bytes, 4);
  expect(BAUD, v);
  c_.speed_sent = speed_;
  send_format();
}

void TelnetCodec::send_format() {
  send_com_byte(CP_SET_DATASIZE, 8);
  expect(DATASIZE, 8);
  send_com_byte(CP_SET_PARITY, CP_PARITY_NONE);
  expect(PARITY, CP_PARITY_NONE);
  send_com_byte(CP_SET_STOPSIZE, CP_STOPSIZE_1);
  expect(STOPSIZE, CP_STOPSIZE_1);
  c_.format_sent = true;
}

void TelnetCodec::send_control(Answer kind, uint8_t value) {
  send_com_byte(CP_SET_CONTROL, value);
  expect(kind, value);
  if (kind == DTR) c_.dtr_sent = value == CP_DTR_ON;
  if (kind == RTS) c_.rts_sent = value == CP_RTS_ON;
  if (kind == BREAK) c_.break_sent = value == CP_BREAK_ON;
}

void TelnetCodec::set_speed(long bits_per_second) {
  if (bits_per_second <= 0 || bits_per_second > 0x7FFFFFFF) return;
  speed_ = bits_per_second;
  if (com_port_active() && c_.speed_sent != speed_) send_speed();
}

// The one frame a wire offers; sent with every speed too.
void TelnetCodec::set_format_8n1() {
  if (com_port_active() && !c_.format_sent) send_format();
}

void TelnetCodec::set_modem_lines(bool dtr, bool rts) {
  dtr_ = dtr;
  rts_ = rts;
  if (!com_port_active()) return;
  if (c_.dtr_sent != dtr_) send_control(DTR, dtr ? CP_DTR_ON : CP_DTR_OFF);
  if (c_.rts_sent != rts_) send_control(RTS, rts ? CP_RTS_ON : CP_RTS_OFF);
}

void TelnetCodec::set_break(bool on) {
  break_ = on;
  if (com_port_active() && c_.break_sent != break_) {
    send_control(BREAK, on ? CP_BREAK_ON : CP_BREAK_OFF);
  }
}

// ---- the server's answers ----

void TelnetCodec::expect(Answer kind, uint32_t value) {
  Pending& p = c_.pending[kind];
  if (p.count == PENDING_CAP) {
    for (int i = 1; i < PENDING_CAP; ++i) p.values[i - 1] = p.values[i];
    --p.count;
  }
  p.values[p.count++] = value;
}

// An answer that is one of the values asked for settles that request and the older ones; any
// other is told once, against the latest request. One nothing was asked for is not checked.
void TelnetCodec::answered(Answer kind, uint32_t value) {
  Pending& p = c_.pending[kind];
  if (p.count == 0) return;
  for (int i = 0; i < p.count; ++i) {
    if (p.values[i] != value) continue;
    for (int j = i + 1; j < p.count; ++j) p.values[j - i - 1] = p.values[j];
    p.count -= i + 1;
    return;
  }
  notices_.push_back(HOST_FORMAT("サーバの設定は %s です (%s ではありません)",
                                 describe(kind, value).c_str(),
                                 describe(kind, p.values[p.count - 1]).c_str()));
  p.count = 0;
}

void TelnetCodec::com_port_message(const uint8_t* m, size_t n) {
  if (n == 0) return;
  // Some servers answer with the client's own codes.
  uint8_t code = m[0] >= CP_SERVER ? static_cast<uint8_t>(m[0] - CP_SERVER) : m[0];
  switch (code) {
    case CP_SIGNATURE:
      if (n == 1) {
        send_com(CP_SIGNATURE, reinterpret_cast<const uint8_t*>(SIGNATURE), sizeof SIGNATURE - 1);
      }
      return;
    case CP_SET_BAUDRATE:
      if (n >= 5) {
        answered(BAUD, uint32_t(m[1]) << 24 | uint32_t(m[2]) << 16 | uint32_t(m[3]) << 8 | m[4]);
      }
      return;
    case CP_SET_DATASIZE:
    case CP_SET_PARITY:
    case CP_SET_STOPSIZE:
      if (n >= 2) answered(static_cast<Answer>(DATASIZE + (code - CP_SET_DATASIZE)), m[1]);
      return;
    case CP_SET_CONTROL:
      if (n < 2) return;
      if (m[1] >= 1 && m[1] <= 3) answered(FLOW, m[1]);
      if (m[1] == CP_BREAK_ON || m[1] == CP_BREAK_OFF) answered(BREAK, m[1]);
      if (m[1] == CP_DTR_ON || m[1] == CP_DTR_OFF) answered(DTR, m[1]);
      if (m[1] == CP_RTS_ON || m[1] == CP_RTS_OFF) answered(RTS, m[1]);
      return;
    case CP_NOTIFY_MODEMSTATE:
      if (n >= 2) c_.cts = (m[1] & CP_MODEM_CTS) != 0;
      return;
    default:
      return;
  }
}
