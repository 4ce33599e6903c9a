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
// Touches of the machine between two looks at the host's periodic work (which runs at most once a
// millisecond): a touch on the per-byte paths takes a few nanoseconds.
constexpr int TOUCHES_PER_PERIODIC = 256;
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
  virtual int text_columns() { return 80; }
  // A screen the program may draw on beside its text (machine.h, console_is_screen).
  virtual bool is_screen() { return false; }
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
  // The same while the program is busy (the host's periodic work): what has arrived is
  // taken, but what the program queued to send may wait for its next look at the line, so
  // that a block on its way is not cut in two.
  virtual void pump_input() { pump(); }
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

// The code of a far entry point and the object it works on.
struct VectorCode {
  void (*run)(void* context, CpuRegs* regs);
  void* context;
};

class Machine {
 public:
  Machine();
  virtual ~Machine();

  // The wire of line 0 (built-in port) to 32; nullptr with *why set when it cannot be opened.
  virtual std::unique_ptr<Wire> open_line_wire(int line, std::string* why) = 0;
  virtual ConsoleDevice& console() = 0;
  virtual int64_t now_seconds() = 0;
  // The same clock in milliseconds; now_ms() / 1000 == now_seconds().
  virtual int64_t now_ms() = 0;
  // Blocks until something may have arrived, or, when the program has read the clock since
  // the last wait (clock_read_since_wake), until the next whole second begins at the latest.
  virtual void idle_wait() = 0;
  [[noreturn]] virtual void exit_now(int status) = 0;
  // Shows one line of host text now.
  virtual void notice(const char* utf8_text) = 0;
  // A notice of the host's own (a line's life), shown now or, while notices are held, when
  // they are let go, in order.
  void post_notice(const char* utf8_text);
  void hold_notices(bool hold);
  // A line lost or connected, told in `utf8_text`: kept for the program's timing record
  // while one is wanted (a few dozen at most; the oldest go first).
  void post_line_event(int line, bool lost, const char* utf8_text);
  bool take_line_event(HostLineEvent* event);
  void set_timing_record_wanted(bool wanted) { timing_record_wanted_ = wanted; }
  bool timing_record_wanted() const { return timing_record_wanted_; }

  // Called at the start of every machine.h call (a per-byte driver's answers through int_call
  // aside): inline, since every byte on the built-in port pays it.
  // One counter stands for every reason to do more: the periodic host work once in
  // TOUCHES_PER_PERIODIC touches, and at every touch a shutdown to run or a device that may
  // raise an interrupt.
  void touch() {
    if (--touches_left_ < 0) touch_work();
  }
  [[gnu::noinline]] void touch_work();
  // int_call when the vector's gate does not hold what the vector points at now (machine.h):
  // touches the machine, looks the entry up, sets the gate and enters the entry.
  void int_call_in_full(uint8_t number, CpuRegs* regs);
  IntGate* int_gates() { return gates_; }
  // The entry when the vector still holds the four bytes it was found under, else nullptr
  // (a changed vector, one not looked up yet), for enter_vector.
  const VectorCode* cached_code(uint8_t number) const {
    size_t n = number;
    uint32_t raw;
    std::memcpy(&raw, memory_.data() + 4 * n, 4);
    return raw == vector_seen_[n] ? &vector_code_[n] : nullptr;
  }
  // A "nothing yet" answer; after a run of them the machine waits for the host.
  void idle_poll();
  void activity() { idle_run_ = 0; }
  // Waits for the host (idle_wait), then moves what arrived.
  void wait_for_host();
  // The program read the clock since the machine last woke from a wait: it is in a timed
  // wait, so the wait must end when the next whole second begins. Otherwise nothing the
  // program looks at changes until something arrives, and the wait may last.
  void note_clock_read() { clock_read_ = true; }
  bool clock_read_since_wake() const { return clock_read_; }
  // A moment of now_ms() by which the next wait must end (a wait shorter than a second), or -1.
  void wake_by_ms(int64_t at_ms) {
    if (wake_by_ms_ < 0 || at_ms < wake_by_ms_) wake_by_ms_ = at_ms;
  }
  int64_t wake_by_ms() const { return wake_by_ms_; }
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
  // The same for a stand-in called for every byte: a plain function and its object. int_call
  // runs it without touching the machine: what it serves for every byte needs nothing of the
  // host, and its other paths call touch() themselves.
  FarPtr register_entry(void (*code)(void*, CpuRegs*), void* context);
  FarPtr program_handler(void (*handler)());
  // Enters what `vector` points at; false when nothing known is there. The entry last found
  // there is kept with the vector's four bytes then, so while the vector holds them the call
  // goes straight in (the program may change a vector at any time).
  bool enter_vector(uint8_t number, CpuRegs* regs) {
    const VectorCode* code = cached_code(number);
    if (code == nullptr) return find_and_enter(number, regs);
    code->run(code->context, regs);
    return true;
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
  void pump_devices_input();
  // The soonest wake_ms() of the devices, or -1.
  int devices_wake_ms() const;
  LineCondition line_condition(int line);

  void set_shutdown(void (*shutdown)()) { shutdown_ = shutdown; }
  // Asks for the program's normal shutdown at the next touch (signals, terminal gone).
  void request_shutdown() {
    shutdown_requested_ = true;
    work_at_next_touch();
  }
  bool shutdown_requested() const { return shutdown_requested_; }
  // While held, a requested shutdown waits for the program to let go (machine.h).
  void hold_shutdown(bool hold);
  bool shutdown_held() const { return shutdown_held_; }

  // The far address of the IRET stub every unused vector points at.
  FarPtr iret_stub() const { return iret_stub_; }

 protected:
  // Periodic host work done from touch() (reading the terminal, flushing); cheap to call.
  virtual void periodic() {}
  // Idle polls in a row before idle_wait(); a host whose wait wakes on every source can wait
  // sooner than the fake, whose wait moves its clock.
  void set_idle_run_before_wait(int polls) { idle_run_before_wait_ = polls; }

 private:
  void work_at_next_touch();
  void grant_touches();
  bool find_and_enter(uint8_t number, CpuRegs* regs);

  std::vector<uint8_t> memory_;
  bool interrupts_enabled_ = true;
  struct Entry {
    uint32_t linear;
    VectorCode code;
    std::function<void(CpuRegs*)> run;  // an entry registered as a function
    void (*program)() = nullptr;        // a program handler
    bool per_byte = false;              // run by int_call without a touch
  };
  const Entry* entry_at(uint8_t number) const;
  static void gate_in_full(void* number, CpuRegs* regs);
  std::deque<Entry> entries_;  // an entry may register another while it runs
  uint16_t next_entry_offset_ = 0x0100;
  uint16_t next_alloc_segment_ = 0x1000;
  FarPtr iret_stub_;
  std::vector<LineDevice*> devices_;
  std::vector<LineDevice*> interrupt_sources_;
  // Each vector's four bytes when its entry was last found there, and that entry's code.
  uint32_t vector_seen_[256];
  VectorCode vector_code_[256];
  IntGate gates_[256];
  int idle_run_ = 0;
  int busy_steps_ = 0;
  int idle_run_before_wait_ = IDLE_RUN_BEFORE_WAIT;
  bool clock_read_ = false;
  int64_t wake_by_ms_ = -1;
  bool notices_held_ = false;
  std::vector<std::string> held_notices_;
  bool timing_record_wanted_ = false;
  std::deque<HostLineEvent> line_events_;
  // Touches before touch_work runs; what that was last set to; touches before the periodic
  // work.
  int touches_left_ = TOUCHES_PER_PERIODIC - 1;
  int touches_granted_ = TOUCHES_PER_PERIODIC - 1;
  int touches_to_periodic_ = TOUCHES_PER_PERIODIC;
  void (*shutdown_)() = nullptr;
  bool shutdown_requested_ = false;
  bool shutdown_held_ = false;
  bool shutting_down_ = false;
};

// The machine the program runs on.
Machine& the_machine();
void set_the_machine(Machine* m);

// Segment of the machine's own entry points (stand-ins and program handlers).
constexpr uint16_t ENTRY_SEGMENT = 0xE000;
