// TOVBIOS, the TOV-98 board's resident BIOS, standing in at INT 60h. Each channel maps to the
// wire of its line (through its LineLink); TOVBIOS keeps its own receive and send queues,
// answers function 03h with E0h while the send queue is full, and 06h with CH bit 4 while it
// has room. While a channel's wire is lost, what is sent to it is dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "machine/pc98/byte_ring.h"
#include "machine/pc98/line_link.h"
#include "machine/pc98/machine_core.h"
#include "machine/pc98/wire.h"

constexpr uint8_t TOVBIOS_VECTOR = 0x60;
constexpr uint8_t TOVBIOS_VERSION[3] = {'1', '0', '2'};

class Tovbios : public LineDevice {
 public:
  explicit Tovbios(Machine& machine);
  ~Tovbios() override;
  // Puts the signature in the image and points `vector` at the entry.
  void install(uint8_t vector = TOVBIOS_VECTOR);

  void pump() override;
  void pump_input() override;
  void poll_interest(std::vector<PollInterest>* out) override;
  int wake_ms() const override;
  LineCondition condition(int line) override;

  // Bytes queued before they are written without waiting for the next pump (1: at once).
  void set_flush_level(size_t bytes);

  static constexpr size_t SEND_QUEUE_LIMIT = 16384;
  static constexpr size_t RECEIVE_QUEUE_LIMIT = 65536;

 private:
  struct Channel {
    Channel(Machine& machine, int number) : link(machine, number) {}
    // Drains what was sent before the wire goes.
    ~Channel() {
      link.close([this] {
        link.write_from(to_send);
        return to_send.size();
      });
    }
    // The per-byte calls answer 06h and queue a byte for 03h themselves while to_send holds
    // fewer bytes than this: the flush level less one.
    size_t fast_limit = 0;
    // The last read of the wire's descriptor found no more: another would find nothing
    // again until the idle wait's poll() has seen more arrive.
    bool read_dry = false;
    ByteRing<SEND_QUEUE_LIMIT> to_send;
    ByteRing<RECEIVE_QUEUE_LIMIT> received;
    LineLink link;
  };
  // The entry at INT 60h. The calls made for every byte are served here when they need
  // nothing of the host; everything else goes to call_in_full.
  static void entry(void* self, CpuRegs* r);
  [[gnu::noinline]] void call_in_full(CpuRegs* r);
  void serve(CpuRegs* r);
  void open_channel(CpuRegs* r);
  void close_channel(uint8_t number);
  void pump_channel(Channel& c, bool write = true);
  void note_state(uint8_t number);
  void read_wire(Channel& c);
  void flush(Channel& c);

  Machine& machine_;
  FarPtr entry_{};
  // The channels whose wire is up, by the number in AL, every value of it, and not_up_ for
  // every other value: one look-up and nothing else to check on the per-byte calls.
  // Whatever may change a wire's state (a read, a write, a look at it) goes through
  // call_in_full or pump, which note it here.
  Channel* up_[256];
  // Holds nothing and takes nothing (fast_limit 0): its calls all go the full way.
  Channel not_up_;
  std::unique_ptr<Channel> channels_[33];
  bool registered_ = false;
  size_t flush_level_ = 4096;
};
