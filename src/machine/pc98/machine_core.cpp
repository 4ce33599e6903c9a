#include "machine/pc98/machine_core.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/io_ports.h"
#include "machine/pc98/io_device.h"

namespace {

Machine* g_machine = nullptr;
IoDevice* g_io = nullptr;

constexpr uint32_t MEMORY_SIZE = 1u << 20;
// The ports of the built-in RS-232C chips that reach the port model.
bool is_rs232c_port(uint16_t port) {
  switch (port) {
    case PIC_COMMAND:
    case PIC_MASK:
    case USART_DATA:
    case USART_CONTROL:
    case SYSTEM_PORT_B:
    case SYSTEM_CONTROL:
    case TIMER_COUNTER_2:
    case TIMER_CONTROL:
      return true;
    default:
      return false;
  }
}

}  // namespace

Machine& the_machine() {
  return *g_machine;
}
void set_the_machine(Machine* m) {
  g_machine = m;
  int_gates = m != nullptr ? m->int_gates() : nullptr;
  int_vector_table = m != nullptr ? m->memory() : nullptr;
}
void set_io_device(IoDevice* io) {
  g_io = io;
}
IoDevice* io_device() {
  return g_io;
}

Machine::Machine() : memory_(MEMORY_SIZE, 0) {
  iret_stub_ = register_entry([](void*, CpuRegs*) {}, nullptr);
  const Entry& stub = entries_.back();
  for (int v = 0; v < 256; ++v) {
    set_vector(static_cast<uint8_t>(v), iret_stub_);
    std::memcpy(&vector_seen_[v], memory_.data() + 4u * v, 4);
    vector_code_[v] = stub.code;
    // Every gate starts on the full way, whatever the vector holds.
    gates_[v] = {vector_seen_[v], &Machine::gate_in_full, reinterpret_cast<void*>(uintptr_t(v))};
  }
}

Machine::~Machine() = default;

FarPtr Machine::alloc(uint32_t size) {
  FarPtr p{0, next_alloc_segment_};
  next_alloc_segment_ = static_cast<uint16_t>(next_alloc_segment_ + (size + 15) / 16);
  return p;
}

FarPtr Machine::register_entry(void (*code)(void*, CpuRegs*), void* context) {
  FarPtr p{next_entry_offset_, ENTRY_SEGMENT};
  next_entry_offset_ = static_cast<uint16_t>(next_entry_offset_ + 0x20);
  entries_.push_back({mem_linear(p), {code, context}, nullptr});
  entries_.back().per_byte = true;
  return p;
}

FarPtr Machine::register_entry(std::function<void(CpuRegs*)> entry) {
  FarPtr p = register_entry([](void* e, CpuRegs* regs) { static_cast<const Entry*>(e)->run(regs); },
                            nullptr);
  entries_.back().run = std::move(entry);
  entries_.back().per_byte = false;
  entries_.back().code.context = &entries_.back();  // a deque keeps its elements in place
  return p;
}

FarPtr Machine::program_handler(void (*handler)()) {
  for (const Entry& e : entries_) {
    if (e.program == handler) {
      return FarPtr{static_cast<uint16_t>(e.linear - (uint32_t(ENTRY_SEGMENT) << 4)),
                    ENTRY_SEGMENT};
    }
  }
  FarPtr p = register_entry([handler](CpuRegs*) { handler(); });
  entries_.back().program = handler;
  return p;
}

bool Machine::find_and_enter(uint8_t number, CpuRegs* regs) {
  uint32_t linear = mem_linear(vector(number));
  for (const Entry& e : entries_) {
    if (e.linear == linear) {
      std::memcpy(&vector_seen_[number], memory_.data() + 4u * number, 4);
      vector_code_[number] = e.code;
      e.code.run(e.code.context, regs);
      return true;
    }
  }
  return false;
}

const Machine::Entry* Machine::entry_at(uint8_t number) const {
  uint32_t linear = mem_linear(vector(number));
  for (const Entry& e : entries_) {
    if (e.linear == linear) return &e;
  }
  return nullptr;
}

void Machine::gate_in_full(void* number, CpuRegs* regs) {
  the_machine().int_call_in_full(static_cast<uint8_t>(reinterpret_cast<uintptr_t>(number)), regs);
}

void Machine::int_call_in_full(uint8_t number, CpuRegs* regs) {
  touch();
  const Entry* e = entry_at(number);
  IntGate& gate = gates_[number];
  std::memcpy(&gate.vector_bytes, memory_.data() + 4u * number, 4);
  if (e != nullptr && e->per_byte) {
    gate.run = e->code.run;
    gate.context = e->code.context;
  } else {
    gate.run = &Machine::gate_in_full;
    gate.context = reinterpret_cast<void*>(uintptr_t{number});
  }
  if (e != nullptr) e->code.run(e->code.context, regs);
}

void Machine::set_vector(uint8_t number, FarPtr p) {
  uint8_t* v = memory_.data() + 4u * number;
  v[0] = p.offset & 0xFF;
  v[1] = p.offset >> 8;
  v[2] = p.segment & 0xFF;
  v[3] = p.segment >> 8;
}

void Machine::add_device(LineDevice* device) {
  devices_.push_back(device);
}

void Machine::remove_device(LineDevice* device) {
  devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
  interrupt_sources_.erase(
      std::remove(interrupt_sources_.begin(), interrupt_sources_.end(), device),
      interrupt_sources_.end());
}

void Machine::add_interrupt_source(LineDevice* device) {
  if (std::find(interrupt_sources_.begin(), interrupt_sources_.end(), device) ==
      interrupt_sources_.end()) {
    interrupt_sources_.push_back(device);
  }
  work_at_next_touch();
}

void Machine::pump_devices() {
  for (LineDevice* d : devices_) d->pump();
}

void Machine::pump_devices_input() {
  for (LineDevice* d : devices_) d->pump_input();
}

int Machine::devices_wake_ms() const {
  int soonest = -1;
  for (const LineDevice* d : devices_) {
    int ms = d->wake_ms();
    if (ms >= 0 && (soonest < 0 || ms < soonest)) soonest = ms;
  }
  return soonest;
}

LineCondition Machine::line_condition(int line) {
  for (LineDevice* d : devices_) {
    LineCondition c = d->condition(line);
    if (c != LineCondition::UNUSED) return c;
  }
  return LineCondition::UNUSED;
}

void Machine::touch_work() {
  if (shutdown_requested_ && !shutting_down_ && !shutdown_held_) {
    shutting_down_ = true;
    if (shutdown_ != nullptr) shutdown_();
    exit_now(0);
  }
  touches_to_periodic_ -= touches_granted_ + 1;
  if (touches_to_periodic_ <= 0) {
    touches_to_periodic_ = TOUCHES_PER_PERIODIC;
    periodic();
  }
  for (LineDevice* d : interrupt_sources_) d->deliver();
  grant_touches();
}

// The touches until touch_work must run again.
void Machine::grant_touches() {
  bool every_touch =
      !interrupt_sources_.empty() || (shutdown_requested_ && !shutting_down_ && !shutdown_held_);
  touches_granted_ = every_touch ? 0 : touches_to_periodic_ - 1;
  touches_left_ = touches_granted_;
}

void Machine::hold_shutdown(bool hold) {
  shutdown_held_ = hold;
  if (!hold && shutdown_requested_) work_at_next_touch();
}

void Machine::post_notice(const char* utf8_text) {
  if (notices_held_) {
    held_notices_.emplace_back(utf8_text);
    return;
  }
  notice(utf8_text);
}

void Machine::post_line_event(int line, bool lost, const char* utf8_text) {
  if (!timing_record_wanted_) return;
  constexpr size_t KEPT = 64;  // a line that comes and goes all day cannot fill the memory
  if (line_events_.size() >= KEPT) line_events_.pop_front();
  HostLineEvent e{};
  e.line = line;
  e.lost = lost;
  e.clock_ms = now_ms();
  // Cut between characters: a UTF-8 text's continuation bytes are 80h to BFh.
  size_t n = std::strlen(utf8_text);
  if (n >= sizeof e.text) {
    n = sizeof e.text - 1;
    while (n > 0 && (static_cast<uint8_t>(utf8_text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(e.text, utf8_text, n);
  e.text[n] = 0;
  line_events_.push_back(e);
}

bool Machine::take_line_event(HostLineEvent* event) {
  if (line_events_.empty()) return false;
  *event = line_events_.front();
  line_events_.pop_front();
  return true;
}

void Machine::hold_notices(bool hold) {
  notices_held_ = hold;
  if (hold) return;
  std::vector<std::string> held;
  held.swap(held_notices_);
  for (const std::string& text : held) notice(text.c_str());
}

void Machine::work_at_next_touch() {
  // The touches granted but not used are not counted towards the periodic work.
  if (touches_left_ > 0) touches_granted_ -= touches_left_;
  touches_left_ = 0;
}

void Machine::idle_poll() {
  if (++idle_run_ < idle_run_before_wait_) return;
  idle_run_ = 0;
  wait_for_host();
}

void Machine::wait_for_host() {
  busy_steps_ = 0;
  idle_wait();
  clock_read_ = false;
  wake_by_ms_ = -1;
  pump_devices();
}

// ---- machine.h ----

void console_write(const char* bytes, size_t n) {
  Machine& m = the_machine();
  m.touch();
  // The program prints only when something happened: no idle wait while it does.
  m.activity();
  m.console().write(bytes, n);
}

bool dos_key_waiting() {
  Machine& m = the_machine();
  m.touch();
  if (m.console().key_ready()) {
    m.activity();
    return true;
  }
  m.idle_poll();
  return false;
}

uint8_t dos_read_char() {
  Machine& m = the_machine();
  for (;;) {
    m.touch();
    uint8_t byte;
    if (m.console().take_key(&byte)) {
      m.activity();
      return byte;
    }
    m.wait_for_host();
  }
}

void bios_key_service(uint8_t function, uint16_t key, uint8_t* buffer) {
  Machine& m = the_machine();
  m.touch();
  m.console().key_service(function, key, buffer);
}

int console_text_rows() {
  return the_machine().console().text_rows();
}

int console_text_columns() {
  return the_machine().console().text_columns();
}

bool console_is_screen() {
  return the_machine().console().is_screen();
}

void console_hold_notices(bool hold) {
  Machine& m = the_machine();
  m.touch();
  m.hold_notices(hold);
}

int64_t dos_clock() {
  Machine& m = the_machine();
  m.touch();
  m.note_clock_read();
  return m.now_seconds();
}

int64_t dos_clock_ms() {
  Machine& m = the_machine();
  m.touch();
  m.note_clock_read();
  return m.now_ms();
}

void dos_wake_by_ms(int64_t clock_ms) {
  the_machine().wake_by_ms(clock_ms);
}

uint8_t io_in(uint16_t port) {
  Machine& m = the_machine();
  m.touch();
  if (g_io != nullptr && is_rs232c_port(port)) return g_io->in(port);
  return 0xFF;
}

void io_out(uint16_t port, uint8_t value) {
  Machine& m = the_machine();
  m.touch();
  if (g_io != nullptr && is_rs232c_port(port)) g_io->out(port, value);
}

void cpu_disable_interrupts() {
  the_machine().set_interrupts(false);
}

void cpu_enable_interrupts() {
  Machine& m = the_machine();
  m.set_interrupts(true);
  m.touch();
}

FarPtr int_get_vector(uint8_t number) {
  return the_machine().vector(number);
}
void int_set_vector(uint8_t number, FarPtr handler) {
  the_machine().set_vector(number, handler);
}
FarPtr int_handler_address(void (*handler)()) {
  return the_machine().program_handler(handler);
}

IntGate* int_gates = nullptr;
const uint8_t* int_vector_table = nullptr;

void int_call_full(uint8_t number, CpuRegs* regs) {
  the_machine().int_call_in_full(number, regs);
}

uint8_t* mem_image() {
  return the_machine().memory();
}
FarPtr mem_alloc(uint32_t size) {
  return the_machine().alloc(size);
}

void program_exit(int status) {
  the_machine().exit_now(status);
  std::abort();
}
void program_set_shutdown(void (*shutdown)()) {
  the_machine().set_shutdown(shutdown);
}
void program_hold_shutdown(bool hold) {
  Machine& m = the_machine();
  m.hold_shutdown(hold);
  m.touch();
}
bool program_end_requested() {
  return the_machine().shutdown_requested();
}
bool host_timing_record_wanted() {
  return the_machine().timing_record_wanted();
}

bool host_take_line_event(HostLineEvent* event) {
  Machine& m = the_machine();
  m.touch();
  return m.take_line_event(event);
}

LineCondition host_line_condition(int line) {
  Machine& m = the_machine();
  m.touch();
  return m.line_condition(line);
}
