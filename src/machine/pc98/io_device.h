// The I/O port bus of the built-in RS-232C chips (8251A, 8253, 8255, 8259A).
#pragma once

#include <cstdint>

class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual uint8_t in(uint16_t port) = 0;
  virtual void out(uint16_t port, uint8_t value) = 0;
};

// The device io_in/io_out reach; nullptr leaves the ports floating (reads give FFh).
void set_io_device(IoDevice* io);
IoDevice* io_device();
