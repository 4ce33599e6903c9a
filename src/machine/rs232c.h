// The built-in RS-232C chips as a register model on the wire of line 0: the 8251A USART,
// counter 2 of the 8253 (bit-rate clock), the 8255 system port (CS, interrupt enables) and
// the master 8259A (IRQ 4 mask, end of interrupt). A byte from the wire is delivered as one
// run of the INT 0Ch handler, at a touch of the machine, with interrupts off for its duration.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "machine/io_device.h"
#include "machine/machine_core.h"
#include "machine/wire.h"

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

 private:
  Machine& machine_;
};
