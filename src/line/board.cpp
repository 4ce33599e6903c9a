#include "line/board.h"

#include <cstring>

#include "machine/sjis.h"
#include "machine/tovbios_calls.h"
#include "shell/console/console_layer.h"
#include "shell/console/program_exit.h"

BoardParamBlock board_param_block = {{
    0xE0, 0x50,                       // 00h: 50E0h + channel - 1
    0,    0,    0,    0,              // 02h
    0x4F,                             // 06h
    0x00,                             // 07h: speed code
    0,    0,    0,    0,              // 08h: receive area, offset then segment
    0x00, 0x10, 0x02,                 // 0Ch, 0Dh, 0Eh
    0,    0,    0,    0, 0, 0, 0, 0,  // 0Fh
    0x04,                             // 17h
}};
uint8_t board_channel = 1;
uint8_t board_vector = 0;

namespace {

int16_t g_got = 0;
FarPtr g_receive_area{};
FarPtr g_block_in_image{};
bool g_stall_reported = false;
// The registers of the per-byte calls, one set each, as the CPU's own: only what TOVBIOS
// reads is loaded before a call.
CpuRegs g_put_regs;
uint8_t g_put_byte;
CpuRegs g_get_regs;

constexpr int SEND_WAIT_SECONDS = 10;
// The vectors searched for the resident board BIOS.
constexpr int SEARCH_FIRST_VECTOR = 0x40;
constexpr int SEARCH_LAST_VECTOR = 0x7F;

void tovbios(uint8_t function, CpuRegs* r) {
  r->ah = function;
  r->al = board_channel;
  // Never call a vector that holds no TOVBIOS.
  if (board_vector == 0) {
    r->ah = TOVBIOS_NO_FUNCTION;
    return;
  }
  int_call(board_vector, r);
}

void report_stall() {
  if (g_stall_reported) return;
  g_stall_reported = true;
  con_print(SJ("\n回線がデータを受け付けません。\n"));
}

}  // namespace

int16_t board_signature_at(FarPtr address) {
  const uint8_t* p = mem_image() + mem_linear(address);
  for (int i = 0; i < 8; ++i) {
    if (p[i] != static_cast<uint8_t>(TOVBIOS_SIGNATURE[i])) return 0;
  }
  return 1;
}

uint8_t board_detect() {
  for (int v = SEARCH_FIRST_VECTOR; v <= SEARCH_LAST_VECTOR; ++v) {
    FarPtr p = int_get_vector(static_cast<uint8_t>(v));
    p.offset = static_cast<uint16_t>(p.offset - 16);
    if (board_signature_at(p)) {
      const uint8_t* version = mem_image() + mem_linear(p) + 8;
      con_printf(
          SJ_FORMAT("ＢＩＯＳのバージョンは %c.%c%c です\n", version[0], version[1], version[2]));
      con_printf(SJ_FORMAT("割り込み %xH を使用しています。\n", v));
      board_vector = static_cast<uint8_t>(v);
      return board_vector;
    }
  }
  con_print(SJ("ＢＩＯＳが組み込まれていません\n"));
  return 0;
}

void board_require() {
  if (board_detect() == 0) quit_program(EXIT_LINE_NOT_OPENED);
}

void board_prepare(uint8_t channel, uint16_t speed_code) {
  board_channel = channel;
  uint16_t word = static_cast<uint16_t>(0x50E0 + channel - 1);
  board_param_block.bytes[0] = word & 0xFF;
  board_param_block.bytes[1] = word >> 8;
  board_param_block.bytes[7] = static_cast<uint8_t>(speed_code);
}

uint8_t board_open() {
  CpuRegs r;
  r.al = 0;
  r.ah = TOVBIOS_RESET;
  if (board_vector != 0) int_call(board_vector, &r);
  if (g_receive_area.segment == 0) g_receive_area = mem_alloc(BOARD_RECEIVE_AREA_SIZE);
  board_param_block.bytes[8] = g_receive_area.offset & 0xFF;
  board_param_block.bytes[9] = g_receive_area.offset >> 8;
  board_param_block.bytes[10] = g_receive_area.segment & 0xFF;
  board_param_block.bytes[11] = g_receive_area.segment >> 8;
  // TOVBIOS reads the block through DS:SI, so it lives in the memory image.
  if (g_block_in_image.segment == 0) g_block_in_image = mem_alloc(sizeof board_param_block.bytes);
  std::memcpy(mem_image() + mem_linear(g_block_in_image), board_param_block.bytes,
              sizeof board_param_block.bytes);
  r = CpuRegs{};
  r.ds = g_block_in_image.segment;
  r.si = g_block_in_image.offset;
  tovbios(TOVBIOS_OPEN, &r);
  uint8_t result = r.ah;
  r = CpuRegs{};
  r.dl = 0x00;
  tovbios(TOVBIOS_SET_05, &r);
  r = CpuRegs{};
  r.dl = 0x02;
  tovbios(TOVBIOS_SET_10, &r);
  return result;
}

// Called for every byte taken, and again and again while nothing comes.
int16_t board_get_byte() {
  g_got = 0;
  // Never call a vector that holds no TOVBIOS.
  if (board_vector == 0) return 0;
  g_get_regs.ah = TOVBIOS_GET;
  g_get_regs.al = board_channel;
  int_call(board_vector, &g_get_regs);
  if (g_get_regs.ah != 0) return 0;
  g_got = 1;
  return g_get_regs.dl;
}

int16_t board_got_byte() {
  return g_got;
}

namespace {

// The rest of board_put_byte when the channel was busy at the first offer: the same calls
// again, now with the clock read, until the byte is taken or the line has stalled.
[[gnu::noinline]] int16_t board_put_byte_waiting(bool status_ready) {
  uint8_t byte = g_put_byte;
  CpuRegs r;
  int64_t start = dos_clock();
  auto waited_too_long = [&start]() { return dos_clock() - start >= SEND_WAIT_SECONDS; };
  while (!status_ready) {
    r = CpuRegs{};
    tovbios(TOVBIOS_STATUS, &r);
    status_ready = r.ah == TOVBIOS_DONE && (r.ch & TOVBIOS_CAN_SEND);
    if (!status_ready && waited_too_long()) {
      report_stall();
      return r.ah;
    }
  }
  for (;;) {
    r = CpuRegs{};
    r.dl = byte;
    tovbios(TOVBIOS_PUT, &r);
    if (r.ah != TOVBIOS_FULL && r.ah != TOVBIOS_BUSY) break;
    if (waited_too_long()) {
      report_stall();
      return r.ah;
    }
  }
  g_stall_reported = false;
  return r.ah;
}

}  // namespace

// Most bytes go at the first offer: one status call and one send, nothing else. The byte
// waits in g_put_byte, not in a register kept across the calls, so the path needs no frame.
int16_t board_put_byte(uint8_t byte) {
  g_put_byte = byte;
  if (board_vector == 0) return board_put_byte_waiting(false);
  g_put_regs.ah = TOVBIOS_STATUS;
  g_put_regs.al = board_channel;
  int_call(board_vector, &g_put_regs);
  if (g_put_regs.ah != TOVBIOS_DONE || !(g_put_regs.ch & TOVBIOS_CAN_SEND)) {
    return board_put_byte_waiting(false);
  }
  g_put_regs.ah = TOVBIOS_PUT;
  g_put_regs.al = board_channel;
  g_put_regs.dl = g_put_byte;
  int_call(board_vector, &g_put_regs);
  if (g_put_regs.ah == TOVBIOS_FULL || g_put_regs.ah == TOVBIOS_BUSY) {
    return board_put_byte_waiting(true);
  }
  g_stall_reported = false;
  return g_put_regs.ah;
}

uint8_t board_close() {
  CpuRegs r;
  tovbios(TOVBIOS_CLOSE, &r);
  return r.ah;
}
