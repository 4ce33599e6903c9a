#include "line/line.h"

#include "line/board.h"
#include "line/port.h"
#include "machine/machine.h"
#include "machine/sjis.h"
#include "shell/console.h"
#include "shell/session.h"
#include "shell/settings.h"
#include "shell/text_number.h"

uint8_t received_char;

namespace {

bool g_line_open = false;
constexpr uint8_t MODE_8N1_X16 = 0x4E;
constexpr uint8_t CAN = 0x18;

uint16_t port_divisor(uint16_t speed) {
  switch (speed) {
    case 75:
      return 2048;
    case 150:
      return 1024;
    case 300:
      return 512;
    case 600:
      return 256;
    case 1200:
      return 128;
    case 2400:
      return 64;
    case 4800:
      return 32;
    case 9600:
      return 16;
    case 19200:
      return 8;
    case 38400:
      return 4;
    default:
      return 8;
  }
}

uint16_t board_speed_code(uint16_t quotient) {
  switch (quotient) {
    case 3:
      return 6;
    case 6:
      return 5;
    case 12:
      return 4;
    case 24:
      return 3;
    case 48:
      return 2;
    case 96:
      return 1;
    case 192:
      return 0;
    case 384:
      return 7;
    case 576:
      return 8;
    case 1152:
      return 9;
    case 2304:
      return 10;
    default:
      return 0;
  }
}

}  // namespace

uint16_t line_speed_code(const char* speed_text, int16_t line_number) {
  int32_t speed = text_to_int32(speed_text);
  if (line_number == 0) return port_divisor(static_cast<uint16_t>(speed));
  return board_speed_code(static_cast<uint16_t>(speed / 100));
}

void line_open() {
  term_settings.speed_value = line_speed_code(term_settings.speed_text, term_settings.line_number);
  if (term_settings.line_number == 0) {
    port_open(term_settings.speed_value, MODE_8N1_X16);
    // The port's wire could not be opened (the host has said why): as a refused channel.
    if (host_line_condition(0) == LineCondition::FAILED) {
      port_close();
      con_printf(SJ("回線のオープンに失敗しました。\n"));
      quit_program();
    }
    g_line_open = true;
    con_printf(SJ("標準ＲＳ－２３２Ｃポート\n"));
    return;
  }
  board_require();
  board_prepare(static_cast<uint8_t>(term_settings.line_number), term_settings.speed_value);
  uint8_t result = board_open();
  if (result & 0x80) {
    con_printf(SJ("回線のオープンに失敗しました。\n"));
    quit_program();
  }
  g_line_open = true;
  con_printf(SJ("回線番号 %d\n"), term_settings.line_number);
}

void line_close() {
  if (term_settings.line_number == 0) {
    port_close();
  } else {
    board_close();
  }
  g_line_open = false;
}

bool line_is_open() {
  return g_line_open;
}

bool line_gone() {
  return host_line_condition(term_settings.line_number) == LineCondition::GONE;
}

int16_t line_send_byte(int16_t value) {
  uint8_t byte = static_cast<uint8_t>(value & 0xFF);
  if (term_settings.line_number != 0) return board_put_byte(byte);
  port_put_byte(byte);
  return 0;
}

int16_t line_receive_byte() {
  if (term_settings.line_number != 0) return board_get_byte();  // 0 to 255 already
  return port_get_byte() & 0xFF;
}

int16_t line_rx_pending() {
  return term_settings.line_number == 0 ? port_got_byte() : board_got_byte();
}

int16_t line_receive_char(uint8_t* destination) {
  *destination = static_cast<uint8_t>(line_receive_byte());
  return line_rx_pending();
}

void line_send_char(char c) {
  line_send_byte(static_cast<uint8_t>(c));
}

void line_send_cancel() {
  for (int i = 0; i < 8; ++i) line_send_char(static_cast<char>(CAN));
}
