// The built-in RS-232C port on its chips: the 8251A USART, counter 2 of the 8253 as its
// bit-rate clock, the 8255 system port (CS and the USART's interrupt enables) and the master
// 8259A. Reception runs in the INT 0Ch handler into port_ring; sending is polled.
#include "line/port.h"

#include "machine/io_ports.h"
#include "machine/machine.h"
#include "machine/sjis.h"
#include "shell/console/console_layer.h"

PortRing port_ring;

namespace {

constexpr uint8_t USART_PREAMBLE = 0x00;
constexpr uint8_t USART_INTERNAL_RESET = 0x40;
// Transmit enable, DTR, receive enable, error reset, RTS.
constexpr uint8_t COMMAND_RUNNING = 0x37;
// Flow stopped: only RTS falls. Break would turn every byte sent meanwhile into garbage, and a
// disabled receiver would lose what the peer sends before it sees RTS fall.
constexpr uint8_t COMMAND_FLOW_STOPPED = 0x17;
constexpr int FLOW_STOP_WRITES = 1000;

constexpr uint8_t TIMER_COUNTER_2_SQUARE_WAVE = 0xB6;  // counter 2, low then high, mode 3
constexpr uint8_t STATUS_TX_EMPTY = 0x04;
constexpr uint8_t PORT_B_CS_OFF = 0x40;
constexpr uint8_t PORT_C_RXRDY_OFF = 0x00;
constexpr uint8_t PORT_C_RXRDY_ON = 0x01;
constexpr uint8_t PORT_C_TXEMPTY_OFF = 0x02;
constexpr uint8_t PORT_C_TXRDY_OFF = 0x04;
constexpr uint8_t PIC_END_OF_INTERRUPT = 0x20;

constexpr uint8_t FLAG_FLOW_STOPPED = 0x08;
constexpr int SEND_WAIT_SECONDS = 10;

void write_command_stopped() {
  io_out(USART_CONTROL, COMMAND_FLOW_STOPPED);
}

bool send_wait_over(int64_t start) {
  return dos_clock() - start >= SEND_WAIT_SECONDS;
}

}  // namespace

void port_open(uint16_t divisor, uint8_t mode) {
  io_out(USART_CONTROL, USART_PREAMBLE);
  io_out(USART_CONTROL, USART_PREAMBLE);
  io_out(USART_CONTROL, USART_PREAMBLE);
  io_out(USART_CONTROL, USART_INTERNAL_RESET);
  io_out(TIMER_CONTROL, TIMER_COUNTER_2_SQUARE_WAVE);
  io_out(TIMER_COUNTER_2, static_cast<uint8_t>(divisor & 0xFF));
  io_out(TIMER_COUNTER_2, static_cast<uint8_t>(divisor >> 8));
  io_out(USART_CONTROL, mode);
  io_out(USART_CONTROL, COMMAND_RUNNING);

  port_ring.count = 0;
  port_ring.write_index = 0;
  port_ring.flags = 0;
  port_ring.read_index = 0;
  port_ring.dropped = 0;

  cpu_disable_interrupts();
  io_out(SYSTEM_CONTROL, PORT_C_RXRDY_OFF);
  io_out(SYSTEM_CONTROL, PORT_C_TXEMPTY_OFF);
  io_out(SYSTEM_CONTROL, PORT_C_TXRDY_OFF);
  FarPtr saved = int_get_vector(RS232C_VECTOR);
  port_ring.saved_vector_offset = saved.offset;
  port_ring.saved_vector_segment = saved.segment;
  int_set_vector(RS232C_VECTOR, int_handler_address(port_receive_interrupt));
  io_out(SYSTEM_CONTROL, PORT_C_RXRDY_ON);
  io_out(PIC_MASK, static_cast<uint8_t>(io_in(PIC_MASK) & ~IRQ4_BIT));
  cpu_enable_interrupts();
}

// One received byte; entered through INT 0Ch with interrupts off.
void port_receive_interrupt() {
  io_out(SYSTEM_CONTROL, PORT_C_RXRDY_OFF);
  uint8_t byte = io_in(USART_DATA);
  // A full ring keeps what it holds: the new byte is dropped and counted, never written over
  // an unread one.
  if (port_ring.count < PORT_RING_SIZE) {
    port_ring.data[port_ring.write_index] = byte;
    ++port_ring.count;
    ++port_ring.write_index;
  } else {
    ++port_ring.dropped;
  }
  if (port_ring.count >= FLOW_STOP_LEVEL) {
    for (int i = 0; i < FLOW_STOP_WRITES; ++i) write_command_stopped();
    port_ring.flags |= FLAG_FLOW_STOPPED;
  }
  if (port_ring.write_index >= PORT_RING_SIZE) port_ring.write_index = 0;
  io_out(SYSTEM_CONTROL, PORT_C_RXRDY_ON);
  io_out(PIC_COMMAND, PIC_END_OF_INTERRUPT);
}

uint8_t port_get_byte() {
  port_ring.got = 1;
  if (port_ring.count == 0) {
    port_ring.got = 0;
    return 0;
  }
  uint8_t byte = port_ring.data[port_ring.read_index];
  --port_ring.count;
  if (++port_ring.read_index >= PORT_RING_SIZE) port_ring.read_index = 0;
  if (port_ring.flags & FLAG_FLOW_STOPPED) {
    if (port_ring.count <= FLOW_RESUME_LEVEL) {
      port_ring.flags &= static_cast<uint8_t>(~FLAG_FLOW_STOPPED);
      io_out(USART_CONTROL, COMMAND_RUNNING);
    } else {
      write_command_stopped();
    }
  }
  return byte;
}

int16_t port_got_byte() {
  return port_ring.got;
}

// Waits for CS, then for TxEMPTY, within one bound: a line that takes nothing for that long
// loses the byte (and says so once), rather than holding the program for ever.
void port_put_byte(uint8_t byte) {
  int64_t start = dos_clock();
  bool gave_up = false;
  while (!gave_up && (io_in(SYSTEM_PORT_B) & PORT_B_CS_OFF) != 0) gave_up = send_wait_over(start);
  while (!gave_up && (io_in(USART_CONTROL) & STATUS_TX_EMPTY) == 0) {
    gave_up = send_wait_over(start);
  }
  if (gave_up) {
    if (!port_ring.send_stalled) {
      port_ring.send_stalled = 1;
      con_print(SJ("\n回線がデータを受け付けません。\n"));
    }
    return;
  }
  port_ring.send_stalled = 0;
  io_out(USART_DATA, byte);
}

void port_close() {
  cpu_disable_interrupts();
  io_out(SYSTEM_CONTROL, PORT_C_RXRDY_OFF);
  int_set_vector(RS232C_VECTOR,
                 FarPtr{port_ring.saved_vector_offset, port_ring.saved_vector_segment});
  io_out(PIC_MASK, static_cast<uint8_t>(io_in(PIC_MASK) | IRQ4_BIT));
  cpu_enable_interrupts();
}
