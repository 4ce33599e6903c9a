// TOVBIOS, the TOV-98 board's resident BIOS, standing in at INT 60h. Each channel maps to the
// wire of its line (through its LineLink); TOVBIOS keeps its own receive and send queues,
// answers function 03h with E0h while the send queue is full, and 06h with CH bit 4 while it
// has room. While a channel's wire is lost, what is sent to it is dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "machine/byte_ring.h"
#include "machine/line_link.h"
#include "machine/machine_core.h"
#include "machine/wire.h"

constexpr uint8_t TOVBIOS_VECTOR = 0x60;
constexpr uint8_t TOVBIOS_VERSION[3] = {'1', '0', '2'};

class Tovbios : public LineDevice {
 public:
  explicit Tovbios(Machine& machine);
  ~Tovbios() override;
  // Puts the signature in the image and points `vector` at the entry.
  void install(uint8_t vector = TOVBIOS_VECTOR);
  void call(CpuRegs* r);

  void pump() override;
  void poll_interest(std::vector<PollInterest>* out) override;
  int wake_ms() const override;
  LineCondition condition(int line) override;

  // Bytes queued before they are written without waiting for the next pump (1: at once).
  void set_flush_level(size_t bytes) { flush_level_ = bytes; }

  static constexpr size_t SEND_QUEUE_LIMIT = 16384;
  static constexpr size_t RECEIVE_QUEUE_LIMIT = 65536;

 private:
  struct Channel {
    Channel(Machine& machine, int number) : link(machine, number) {}
    // Drains what was sent before the wire goes.
    ~Channel() { link.close(&to_send); }
    LineLink link;
    ByteRing received{RECEIVE_QUEUE_LIMIT};
    ByteRing to_send{SEND_QUEUE_LIMIT};
  };
  Channel* channel(uint8_t number) {
    return number >= 1 && number <= 32 ? channels_[number].get() : nullptr;
  }
  [[gnu::noinline]] void call_in_full(CpuRegs* r);  // everything else
  void pump_channel(Channel& c);
  void flush(Channel& c);

  Machine& machine_;
  FarPtr entry_{};
  std::unique_ptr<Channel> channels_[33];
  bool registered_ = false;
  size_t flush_level_ = 4096;
};
