// The machine behind machine.h, shared by the host machine and the tests' fake one.
//
// Machine owns the memory image (interrupt vectors, TOVBIOS's resident signature, program
// data), the interrupt flag, the table of far entry points (program handlers and stand-ins),
// the line devices (TOVBIOS channels, the built-in port model) and the idle accounting:
// every "nothing yet" answer counts as an idle poll, and after a run of them the machine
// calls idle_wait(), which the host implements with poll() and the fake with its clock.
// Subclasses provide the console, the clock, the wires and the way out.
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"

class Wire;

// Idle polls in a row before the machine waits for the host (unless it says otherwise).
constexpr int IDLE_RUN_BEFORE_WAIT = 32;
// Busy steps that count as activity between two waits.
constexpr int BUSY_STEPS_BEFORE_WAIT = 1 << 16;

// What the console driver and the keyboard stand in for.
class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;
  virtual void write(const char* bytes, size_t n) = 0;
  // Takes one key byte when one is ready; never blocks.
  virtual bool take_key(uint8_t* byte) = 0;
  virtual bool key_ready() = 0;
  virtual void key_service(uint8_t function, uint16_t key, uint8_t* buffer) = 0;
  virtual int text_rows() = 0;
};

struct PollInterest {
  int fd;
  bool read;
  bool write;
};

// A stand-in that moves bytes between host wires and its own queues.
class LineDevice {
 public:
  virtual ~LineDevice() = default;
  // Moves what can move now, without blocking.
  virtual void pump() = 0;
  // The descriptors the idle wait should watch for this device.
  virtual void poll_interest(std::vector<PollInterest>* out) = 0;
  // Called at each touch of the machine: a chance to deliver a receive interrupt.
  virtual void deliver() {}
  // Milliseconds until a wire of this device wants a look (a retry), or -1.
  virtual int wake_ms() const { return -1; }
  // The state of `line` when this device serves it, else UNUSED. The program asks when it
  // wonders why nothing comes: a loss not yet told is told now.
  virtual LineCondition condition(int /*line*/) { return LineCondition::UNUSED; }
};

class Machine {
 public:
  Machine();
  virtual ~Machine();

  // The wire of line 0 (built-in port) to 32; nullptr with *why set when it cannot be opened.
  virtual std::unique_ptr<Wire> open_line_wire(int line, std::string* why) = 0;
  virtual ConsoleDevice& console() = 0;
  virtual int64_t now_seconds() = 0;
  // Blocks until something may have arrived or the next whole second begins.
  virtual void idle_wait() = 0;
  [[noreturn]] virtual void exit_now(int status) = 0;
  virtual void notice(const char* utf8_text) = 0;

  // Called at the start of every machine.h call: inline, since every byte on a line pays it.
  void touch() {
    ++touches_;
    if (shutdown_requested_ || (touches_ & 63) == 0 || !interrupt_sources_.empty()) touch_work();
  }
  // A "nothing yet" answer; after a run of them the machine waits for the host.
  void idle_poll();
  void activity() { idle_run_ = 0; }
  // Progress of the program's own that is neither input nor output (a macro line read): it
  // counts as activity, but only so many times between two waits, so that a loop of nothing
  // else (a macro jumping in a circle) still lets the machine sleep.
  void busy_step() {
    if (busy_steps_ < BUSY_STEPS_BEFORE_WAIT) {
      ++busy_steps_;
      idle_run_ = 0;
    }
  }

  uint8_t* memory() { return memory_.data(); }
  FarPtr alloc(uint32_t size);
  bool interrupts_enabled() const { return interrupts_enabled_; }
  void set_interrupts(bool on) { interrupts_enabled_ = on; }

  // Far entry points: program handlers and the machine's stand-ins.
  FarPtr register_entry(std::function<void(CpuRegs*)> entry);
  // The same for a stand-in called for every byte: a plain function and its object.
  FarPtr register_entry(void (*direct)(void*, CpuRegs*), void* context);
  FarPtr program_handler(void (*handler)());
  // Enters what `vector` points at; false when nothing known is there.
  bool enter_vector(uint8_t number, CpuRegs* regs) {
    uint32_t raw;
    std::memcpy(&raw, memory_.data() + 4u * number, 4);
    const VectorCache& cached = vector_cache_[number];
    if (cached.entry != nullptr && cached.raw == raw) {
      run(*cached.entry, regs);
      return true;
    }
    return find_and_enter(number, regs);
  }
  FarPtr vector(uint8_t number) const {
    const uint8_t* v = memory_.data() + 4u * number;
    return FarPtr{static_cast<uint16_t>(v[0] | v[1] << 8), static_cast<uint16_t>(v[2] | v[3] << 8)};
  }
  void set_vector(uint8_t number, FarPtr p);

  void add_device(LineDevice* device);
  void remove_device(LineDevice* device);
  // Devices whose deliver() runs at each touch (only those that raise interrupts).
  void add_interrupt_source(LineDevice* device);
  const std::vector<LineDevice*>& devices() const { return devices_; }
  void pump_devices();
  // The soonest wake_ms() of the devices, or -1.
  int devices_wake_ms() const;
  LineCondition line_condition(int line);

  void set_shutdown(void (*shutdown)()) { shutdown_ = shutdown; }
  // Asks for the program's normal shutdown at the next touch (signals, terminal gone).
  void request_shutdown() { shutdown_requested_ = true; }
  bool shutdown_requested() const { return shutdown_requested_; }

  // The far address of the IRET stub every unused vector points at.
  FarPtr iret_stub() const { return iret_stub_; }

 protected:
  // Periodic host work done from touch() (reading the terminal, flushing); cheap to call.
  virtual void periodic() {}
  // Idle polls in a row before idle_wait(); a host whose wait wakes on every source can wait
  // sooner than the fake, whose wait moves its clock.
  void set_idle_run_before_wait(int polls) { idle_run_before_wait_ = polls; }

 private:
  [[gnu::noinline]] void touch_work();
  bool find_and_enter(uint8_t number, CpuRegs* regs);

  std::vector<uint8_t> memory_;
  bool interrupts_enabled_ = true;
  struct Entry {
    uint32_t linear;
    std::function<void(CpuRegs*)> run;
    void (*program)();
    void (*direct)(void*, CpuRegs*) = nullptr;  // a stand-in's entry, without std::function
    void* context = nullptr;
  };
  static void run(const Entry& e, CpuRegs* regs) {
    if (e.direct != nullptr) {
      e.direct(e.context, regs);
    } else {
      e.run(regs);
    }
  }
  std::deque<Entry> entries_;  // an entry may register another while it runs
  uint16_t next_entry_offset_ = 0x0100;
  uint16_t next_alloc_segment_ = 0x1000;
  FarPtr iret_stub_;
  std::vector<LineDevice*> devices_;
  std::vector<LineDevice*> interrupt_sources_;
  // The entry each vector was last found to point at, with the vector's four bytes then: the
  // program may change a vector at any time (deque elements keep their address as entries are
  // added).
  struct VectorCache {
    uint32_t raw = 0;
    const Entry* entry = nullptr;
  };
  VectorCache vector_cache_[256];
  int idle_run_ = 0;
  int busy_steps_ = 0;
  int idle_run_before_wait_ = IDLE_RUN_BEFORE_WAIT;
  unsigned touches_ = 0;
  void (*shutdown_)() = nullptr;
  bool shutdown_requested_ = false;
  bool shutting_down_ = false;
};

// The machine the program runs on.
Machine& the_machine();
void set_the_machine(Machine* m);

// Segment of the machine's own entry points (stand-ins and program handlers).
constexpr uint16_t ENTRY_SEGMENT = 0xE000;
