// The built-in RS-232C port driver: 8251A, 8253 counter 2, 8255 and the master 8259A,
// interrupt-driven reception into a 2048-byte ring with RTS flow control.
#pragma once

#include <cstdint>

constexpr int PORT_RING_SIZE = 2048;
constexpr int FLOW_STOP_LEVEL = 1500;
constexpr int FLOW_RESUME_LEVEL = 100;
// Counter 2 of the 8253 counts 2.4576 MHz and the 8251A takes 16 of its periods a bit: the
// port runs at PORT_BIT_CLOCK / divisor bit/s.
constexpr int32_t PORT_BIT_CLOCK = 153600;

struct PortRing {
  uint8_t data[PORT_RING_SIZE];
  uint16_t count;
  uint16_t write_index;
  uint8_t flags;  // bit 3: flow stopped
  uint16_t saved_vector_offset;
  uint16_t saved_vector_segment;
  uint16_t read_index;
  int16_t got;
  uint32_t dropped;      // bytes that arrived with the ring full
  uint8_t send_stalled;  // 1 from a dropped send until a byte goes again
};

extern PortRing port_ring;

void port_open(uint16_t divisor, uint8_t mode);
void port_receive_interrupt();
uint8_t port_get_byte();
int16_t port_got_byte();
void port_put_byte(uint8_t byte);
void port_close();
