#include "line/line.h"

#include "line/board.h"
#include "line/port.h"
#include "machine/ascii_controls.h"
#include "machine/board_speeds.h"
#include "machine/machine.h"
#include "machine/sjis.h"
#include "machine/tovbios_calls.h"
#include "shell/console/console_layer.h"
#include "shell/console/program_exit.h"
#include "shell/console/settings.h"
#include "shell/console/text_number.h"

uint8_t received_char;

namespace {

bool g_line_open = false;
constexpr uint8_t MODE_8N1_X16 = 0x4E;

// The speeds the port runs at, each with the divisor PORT_BIT_CLOCK / speed; any other speed
// runs at 19200.
constexpr uint16_t PORT_SPEEDS[] = {75, 150, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400};
constexpr uint16_t PORT_DEFAULT_SPEED = 19200;

uint16_t port_divisor(uint16_t speed) {
  for (uint16_t known : PORT_SPEEDS) {
    if (known == speed) return static_cast<uint16_t>(PORT_BIT_CLOCK / speed);
  }
  return static_cast<uint16_t>(PORT_BIT_CLOCK / PORT_DEFAULT_SPEED);
}

// Whether the line has the speed typed, read as line_speed_code reads it (the board counts in
// hundreds); when it has not, it runs at 19200.
bool speed_known(const char* speed_text, int16_t line_number) {
  int32_t speed = text_to_int32(speed_text);
  if (line_number == 0) {
    uint16_t low = static_cast<uint16_t>(speed);
    for (uint16_t known : PORT_SPEEDS) {
      if (known == low) return true;
    }
    return false;
  }
  uint16_t hundreds = static_cast<uint16_t>(speed / 100);
  return board_speed_of_code(board_code_of_speed(hundreds)) / 100 == hundreds;
}

// A speed the line does not have is not changed in silence.
void tell_unknown_speed() {
  const char* text = term_settings.speed_text;
  if (text == nullptr || *text == 0 || speed_known(text, term_settings.line_number)) return;
  con_printf(SJ_FORMAT(
      "/B:%s は回線%d の速度にありません: %d bps で開きます。\n", text, term_settings.line_number,
      static_cast<int>(term_settings.line_number == 0 ? PORT_DEFAULT_SPEED : BOARD_DEFAULT_SPEED)));
}

}  // namespace

uint16_t line_speed_code(const char* speed_text, int16_t line_number) {
  int32_t speed = text_to_int32(speed_text);
  if (line_number == 0) return port_divisor(static_cast<uint16_t>(speed));
  return board_code_of_speed(static_cast<uint16_t>(speed / 100));
}

void line_open() {
  term_settings.speed_value = line_speed_code(term_settings.speed_text, term_settings.line_number);
  tell_unknown_speed();
  if (term_settings.line_number == 0) {
    port_open(term_settings.speed_value, MODE_8N1_X16);
    // The port's wire could not be opened (the host has said why): as a refused channel.
    if (host_line_condition(0) == LineCondition::FAILED) {
      port_close();
      con_print(SJ("回線のオープンに失敗しました。\n"));
      quit_program(EXIT_LINE_NOT_OPENED);
    }
    g_line_open = true;
    con_print(SJ("標準ＲＳ－２３２Ｃポート\n"));
    return;
  }
  board_require();
  board_prepare(static_cast<uint8_t>(term_settings.line_number), term_settings.speed_value);
  uint8_t result = board_open();
  if (result & TOVBIOS_OPEN_FAILED_BIT) {
    con_print(SJ("回線のオープンに失敗しました。\n"));
    quit_program(EXIT_LINE_NOT_OPENED);
  }
  g_line_open = true;
  con_printf(SJ_FORMAT("回線番号 %d\n", term_settings.line_number));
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

bool line_lost() {
  LineCondition c = host_line_condition(term_settings.line_number);
  return c == LineCondition::LOST || c == LineCondition::GONE;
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
  for (int i = 0; i < 8; ++i) line_send_char(static_cast<char>(ASCII_CAN));
}
