#include "machine/pc98/rs232c.h"

#include "machine/io_ports.h"

namespace {

constexpr long TIMER_CLOCK_HZ = 2457600;

// 8251A command bits.
constexpr uint8_t CMD_TX_ENABLE = 0x01;
constexpr uint8_t CMD_DTR = 0x02;
constexpr uint8_t CMD_RX_ENABLE = 0x04;
constexpr uint8_t CMD_SEND_BREAK = 0x08;
constexpr uint8_t CMD_ERROR_RESET = 0x10;
constexpr uint8_t CMD_RTS = 0x20;
constexpr uint8_t CMD_INTERNAL_RESET = 0x40;
// 8251A status bits.
constexpr uint8_t ST_TX_READY = 0x01;
constexpr uint8_t ST_RX_READY = 0x02;
constexpr uint8_t ST_TX_EMPTY = 0x04;
constexpr uint8_t ST_OVERRUN = 0x10;
// 8255 port B: the RS-232C inputs read 1 while the signal is off.
constexpr uint8_t PB_CI_OFF = 0x80;
constexpr uint8_t PB_CS_OFF = 0x40;
constexpr uint8_t PB_CD_OFF = 0x20;
constexpr uint8_t PC_RX_READY_ENABLE = 0x01;

// Send when this much is buffered; a lone byte goes at the next wire check or idle wait.
constexpr size_t SEND_FLUSH_LEVEL = 64;
// Touches between looks at the wire: a read or write per touch would be a system call per
// port access while the program polls.
constexpr unsigned TOUCHES_PER_WIRE_CHECK = 32;
// The handler's ring is the program's own: the machine does not see the bytes taken from it,
// only the deliveries. Each delivered byte keeps the machine from its idle wait for this many
// touches, so a full ring is worked off at full speed rather than a run of polls per second.
constexpr unsigned AWAKE_TOUCHES_PER_BYTE = 8;
constexpr unsigned AWAKE_TOUCHES_LIMIT = 2048 * AWAKE_TOUCHES_PER_BYTE;

}  // namespace

Rs232c::Rs232c(Machine& machine) : machine_(machine), link_(machine, 0) {
  set_io_device(this);
  machine_.add_device(this);
}

Rs232c::~Rs232c() {
  machine_.remove_device(this);
  if (io_device() == this) set_io_device(nullptr);
  // What the program sent last must not die with the process.
  link_.close([this] {
    link_.write_from(send_);
    return send_.size();
  });
}

// ---- the wire ----

void Rs232c::open_wire() {
  if (wire_tried_) return;
  wire_tried_ = true;
  // A wire that cannot be opened leaves a port with nothing attached; the program asks.
  if (!link_.open()) return;
  machine_.add_interrupt_source(this);
  apply_lines();
}

LineCondition Rs232c::condition(int line) {
  if (line != 0) return LineCondition::UNUSED;
  link_.tell_pending(fifo_count_ > 0 || rx_ready_);
  LineCondition state = link_.condition();
  // Gone means nothing more to take, also from the FIFO.
  if (state == LineCondition::GONE && fifo_count_ > 0) return LineCondition::LOST;
  return state;
}

void Rs232c::apply_speed() {
  if (!link_.is_open() || divisor_ == 0 || state_ != UsartState::Command) return;
  static const long factor[4] = {1, 1, 16, 64};  // baud-rate factor of the mode byte
  link_.set_speed(TIMER_CLOCK_HZ / factor[mode_ & 3] / static_cast<long>(divisor_));
}

// The link passes each change on once, and all of them again to a new connection.
void Rs232c::apply_lines() {
  if (!link_.is_open()) return;
  link_.set_modem_lines(command_ & CMD_DTR, command_ & CMD_RTS);
  link_.set_break(command_ & CMD_SEND_BREAK);
}

void Rs232c::check_link() {
  if (!link_.is_open()) return;
  link_.check(fifo_count_ > 0 || rx_ready_);
  if (!connected()) send_.clear();  // unplugged: nothing takes it
}

bool Rs232c::receiving() const {
  return state_ == UsartState::Command && (command_ & CMD_RX_ENABLE) && (command_ & CMD_RTS);
}

void Rs232c::fill_fifo() {
  if (!connected() || !receiving() || fifo_count_ == RECEIVE_FIFO_SIZE) return;
  uint8_t buffer[RECEIVE_FIFO_SIZE];
  size_t n = link_.read(buffer, RECEIVE_FIFO_SIZE - fifo_count_);
  for (size_t i = 0; i < n; ++i) {
    fifo_[(fifo_head_ + fifo_count_) % RECEIVE_FIFO_SIZE] = buffer[i];
    ++fifo_count_;
  }
}

void Rs232c::flush_send() {
  if (send_.empty() || !connected() || !(command_ & CMD_TX_ENABLE)) return;
  link_.write_from(send_);
}

void Rs232c::pump() {
  check_link();
  flush_send();
  fill_fifo();
}

void Rs232c::poll_interest(std::vector<PollInterest>* out) {
  bool read = receiving() && fifo_count_ < RECEIVE_FIFO_SIZE;
  bool write = !send_.empty() && (command_ & CMD_TX_ENABLE);
  link_.poll_interest(read, write, out);
}

// ---- the interrupt ----

bool Rs232c::may_interrupt() const {
  return machine_.interrupts_enabled() && !in_handler_ && !in_service_ && !(pic_mask_ & IRQ4_BIT) &&
         (port_c_ & PC_RX_READY_ENABLE) && state_ == UsartState::Command &&
         (command_ & CMD_RX_ENABLE);
}

void Rs232c::deliver() {
  if (!link_.is_open() || in_handler_) return;  // line 0 unused: nothing to deliver, and cheap
  if (++touches_ % TOUCHES_PER_WIRE_CHECK == 0) {
    if (send_.size() > 0) flush_send();
    if (fifo_count_ == 0) fill_fifo();
  }
  if (fifo_count_ == 0 || !may_interrupt()) {
    if (awake_touches_ > 0) {
      --awake_touches_;
      machine_.activity();
    }
    return;
  }
  if (rx_ready_) overrun_ = true;
  rx_data_ = fifo_[fifo_head_];
  fifo_head_ = (fifo_head_ + 1) % RECEIVE_FIFO_SIZE;
  --fifo_count_;
  rx_ready_ = true;
  in_handler_ = true;
  in_service_ = true;
  machine_.set_interrupts(false);
  CpuRegs regs;
  // Nothing known at the vector: as if a default handler had ended the interrupt.
  if (!machine_.enter_vector(RS232C_VECTOR, &regs)) in_service_ = false;
  machine_.set_interrupts(true);  // the IRET
  in_handler_ = false;
  machine_.activity();
  awake_touches_ += AWAKE_TOUCHES_PER_BYTE;
  if (awake_touches_ > AWAKE_TOUCHES_LIMIT) awake_touches_ = AWAKE_TOUCHES_LIMIT;
}

// ---- the ports ----

uint8_t Rs232c::in(uint16_t port) {
  switch (port) {
    case USART_DATA:
      rx_ready_ = false;
      return rx_data_;
    case USART_CONTROL:
      return read_status();
    case SYSTEM_PORT_B: {
      bool cs = link_.cts();
      if (!cs) machine_.idle_poll();
      return static_cast<uint8_t>(PB_CI_OFF | (cs ? 0 : PB_CS_OFF) | (connected() ? 0 : PB_CD_OFF));
    }
    case PIC_MASK:
      return pic_mask_;
    default:
      return 0xFF;
  }
}

uint8_t Rs232c::read_status() {
  // Without a wire the line takes everything, into nothing.
  bool room = !connected() || !send_.full();
  if (!room) {
    flush_send();
    room = !connected() || !send_.full();
  }
  if (!room) machine_.idle_poll();
  uint8_t status = room ? (ST_TX_READY | ST_TX_EMPTY) : 0;
  if (rx_ready_) status |= ST_RX_READY;
  if (overrun_) status |= ST_OVERRUN;
  return status;
}

void Rs232c::out(uint16_t port, uint8_t value) {
  switch (port) {
    case USART_DATA:
      if (state_ != UsartState::Command || !connected() || send_.full()) return;
      send_.push_back(value);
      machine_.activity();
      if (send_.size() >= SEND_FLUSH_LEVEL) flush_send();
      return;
    case USART_CONTROL:
      write_control(value);
      return;
    case SYSTEM_CONTROL:
      if (!(value & 0x80)) {  // bit set/reset; a mode set (bit 7) changes nothing here
        uint8_t bit = static_cast<uint8_t>(1u << ((value >> 1) & 7));
        port_c_ = (value & 1) ? (port_c_ | bit) : (port_c_ & ~bit);
      }
      return;
    case TIMER_COUNTER_2:
      write_counter(value);
      return;
    case TIMER_CONTROL:
      write_timer_control(value);
      return;
    case PIC_COMMAND:
      // OCW2: non-specific end of interrupt, or the specific one for IRQ 4.
      if ((value & 0x18) == 0 && ((value >> 5) == 1 || value == 0x64)) in_service_ = false;
      return;
    case PIC_MASK:
      pic_mask_ = value;
      return;
    default:
      return;
  }
}

// After a reset the 8251A takes a mode byte; a synchronous mode is followed by one or two
// sync characters (which is why three 00h bring it to a known state), then commands.
void Rs232c::write_control(uint8_t value) {
  switch (state_) {
    case UsartState::Mode:
      mode_ = value;
      if ((value & 3) == 0) {
        state_ = (value & 0x80) ? UsartState::LastSync : UsartState::FirstSync;
        return;
      }
      state_ = UsartState::Command;
      open_wire();
      if (link_.is_open()) link_.set_format_8n1();  // the one frame a wire offers
      apply_speed();
      return;
    case UsartState::FirstSync:
      state_ = UsartState::LastSync;
      return;
    case UsartState::LastSync:
      state_ = UsartState::Command;
      return;
    case UsartState::Command:
      if (value & CMD_INTERNAL_RESET) {
        state_ = UsartState::Mode;
        command_ = 0;
      } else {
        command_ = value;
        if (value & CMD_ERROR_RESET) overrun_ = false;
      }
      apply_lines();
      machine_.activity();  // e.g. a take while the flow is stopped
      return;
  }
}

void Rs232c::write_timer_control(uint8_t value) {
  if ((value >> 6) != 2) return;  // another counter
  uint8_t access = (value >> 4) & 3;
  if (access == 0) return;  // counter latch
  counter_access_ = access;
  counter_high_next_ = access == 2;
}

void Rs232c::write_counter(uint8_t value) {
  uint32_t count;
  if (counter_access_ == 3 && !counter_high_next_) {
    counter_low_ = value;
    counter_high_next_ = true;
    return;
  }
  if (counter_access_ == 1) {
    count = value;
  } else if (counter_access_ == 2) {
    count = uint32_t(value) << 8;
  } else {
    count = counter_low_ | (uint32_t(value) << 8);
    counter_high_next_ = false;
  }
  divisor_ = count == 0 ? 65536 : count;
  apply_speed();
}
