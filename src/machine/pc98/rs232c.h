// The built-in RS-232C chips as a register model on the wire of line 0: the 8251A USART,
// counter 2 of the 8253 (bit-rate clock), the 8255 system port (CS, interrupt enables) and
// the master 8259A (IRQ 4 mask, end of interrupt). A byte from the wire is delivered as one
// run of the INT 0Ch handler, at a touch of the machine, with interrupts off for its duration.
//
// The wire is opened when the program first gives the USART an asynchronous mode (through a
// LineLink, which follows its life cycle). The divisor sets its speed, the command byte its
// DTR, RTS and break, CS reads its CTS. While the receiver is off or RTS is down nothing more
// is read from the wire, so the peer is held back by the host's buffers; the model itself
// holds at most a small receive FIFO. While the wire is lost (or could not be opened) the
// port is one with nothing attached: what is sent goes nowhere, nothing arrives.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/pc98/byte_ring.h"
#include "machine/pc98/io_device.h"
#include "machine/pc98/line_link.h"
#include "machine/pc98/machine_core.h"
#include "machine/pc98/wire.h"

class Rs232c : public IoDevice, public LineDevice {
 public:
  // Registers itself as the machine's I/O device and as a line device.
  explicit Rs232c(Machine& machine);
  ~Rs232c() override;

  uint8_t in(uint16_t port) override;
  void out(uint16_t port, uint8_t value) override;
  void pump() override;
  void poll_interest(std::vector<PollInterest>* out) override;
  void deliver() override;
  int wake_ms() const override { return link_.wake_ms(); }
  LineCondition condition(int line) override;

  static constexpr size_t RECEIVE_FIFO_SIZE = 64;
  static constexpr size_t SEND_BUFFER_SIZE = 256;

 private:
  enum class UsartState { Mode, FirstSync, LastSync, Command };

  void write_control(uint8_t value);
  void write_timer_control(uint8_t value);
  void write_counter(uint8_t value);
  uint8_t read_status();
  void open_wire();
  void apply_speed();
  void apply_lines();
  void fill_fifo();
  void flush_send();
  void check_link();
  bool connected() const { return link_.up(); }
  bool receiving() const;
  bool may_interrupt() const;

  Machine& machine_;
  LineLink link_;
  bool wire_tried_ = false;

  // 8251A
  UsartState state_ = UsartState::Mode;
  uint8_t mode_ = 0;
  uint8_t command_ = 0;
  uint8_t rx_data_ = 0;
  bool rx_ready_ = false;
  bool overrun_ = false;
  // 8253 counter 2
  uint8_t counter_access_ = 3;  // 1 low byte, 2 high byte, 3 low then high
  bool counter_high_next_ = false;
  uint8_t counter_low_ = 0;
  uint32_t divisor_ = 0;  // 0: not loaded yet
  // 8255 port C, 8259A
  uint8_t port_c_ = 0;
  uint8_t pic_mask_ = 0xFC;  // as DOS leaves it: only the timer and the keyboard
  bool in_service_ = false;
  bool in_handler_ = false;

  uint8_t fifo_[RECEIVE_FIFO_SIZE];
  size_t fifo_head_ = 0, fifo_count_ = 0;
  ByteRing<SEND_BUFFER_SIZE> send_;
  unsigned touches_ = 0;
  unsigned awake_touches_ = 0;
};
