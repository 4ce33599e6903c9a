#include "machine/pc98/tovbios.h"

#include <cstring>
#include <string>

#include "machine/board_speeds.h"
#include "machine/tovbios_calls.h"

Tovbios::Tovbios(Machine& machine) : machine_(machine), not_up_(machine, 0) {
  for (Channel*& c : up_) c = &not_up_;
}

Tovbios::~Tovbios() {
  if (registered_) machine_.remove_device(this);
}

void Tovbios::install(uint8_t vector) {
  if (entry_.segment == 0) {
    entry_ = machine_.register_entry(&Tovbios::entry, this);
  }
  uint8_t* sig = machine_.memory() + mem_linear(entry_) - 16;
  std::memcpy(sig, TOVBIOS_SIGNATURE, 8);
  std::memcpy(sig + 8, TOVBIOS_VERSION, 3);
  machine_.set_vector(vector, entry_);
  if (!registered_) {
    machine_.add_device(this);
    registered_ = true;
  }
}

void Tovbios::flush(Channel& c) {
  if (!c.link.up()) {
    c.to_send.clear();  // the line is unplugged: nothing takes it
    return;
  }
  c.link.write_from(c.to_send);
}

void Tovbios::pump_channel(Channel& c, bool write) {
  c.link.check(!c.received.empty());
  if (write) flush(c);
  if (!c.read_dry) read_wire(c);
}

void Tovbios::read_wire(Channel& c) {
  // Empty, the queue starts again at its beginning: the read has all of it in one piece.
  if (c.received.empty()) c.received.clear();
  while (c.link.up() && !c.received.full()) {
    size_t span;
    uint8_t* space = c.received.back_span(&span);
    size_t n = c.link.read(space, span);
    c.received.commit_back(n);
    if (n < span) {
      // Only a descriptor the idle wait watches can tell when more has come.
      c.read_dry = c.link.polled();
      return;
    }
  }
}

// After the idle wait: every wire is read again, and written.
void Tovbios::pump() {
  for (uint8_t i = 1; i <= 32; ++i) {
    Channel* c = channels_[i].get();
    if (c == nullptr) continue;
    c->read_dry = false;
    pump_channel(*c);
    note_state(i);
  }
}

// While the program is busy: read again, but leave what is queued for the program's next
// look at the line (its 02h finding nothing) or the flush level.
void Tovbios::pump_input() {
  for (uint8_t i = 1; i <= 32; ++i) {
    Channel* c = channels_[i].get();
    if (c == nullptr) continue;
    c->read_dry = false;
    pump_channel(*c, false);
    note_state(i);
  }
}

void Tovbios::note_state(uint8_t number) {
  Channel* c = number >= 1 && number <= 32 ? channels_[number].get() : nullptr;
  up_[number] = c != nullptr && c->link.up() ? c : &not_up_;
}

void Tovbios::set_flush_level(size_t bytes) {
  flush_level_ = bytes < 1 ? 1 : bytes > SEND_QUEUE_LIMIT ? SEND_QUEUE_LIMIT : bytes;
  for (auto& c : channels_) {
    if (c) c->fast_limit = flush_level_ - 1;
  }
}

void Tovbios::poll_interest(std::vector<PollInterest>* out) {
  for (uint8_t i = 1; i <= 32; ++i) {
    Channel* c = channels_[i].get();
    if (c != nullptr) c->link.poll_interest(!c->received.full(), !c->to_send.empty(), out);
  }
}

int Tovbios::wake_ms() const {
  int soonest = -1;
  for (uint8_t i = 1; i <= 32; ++i) {
    const Channel* c = channels_[i].get();
    int ms = c != nullptr ? c->link.wake_ms() : -1;
    if (ms >= 0 && (soonest < 0 || ms < soonest)) soonest = ms;
  }
  return soonest;
}

LineCondition Tovbios::condition(int line) {
  Channel* c = line >= 1 && line <= 32 ? channels_[line].get() : nullptr;
  if (c == nullptr) return LineCondition::UNUSED;
  c->link.tell_pending(!c->received.empty());
  LineCondition state = c->link.condition();
  // Gone means nothing more to take, also from what was received before.
  if (state == LineCondition::GONE && !c->received.empty()) return LineCondition::LOST;
  return state;
}

void Tovbios::entry(void* self, CpuRegs* r) {
  Tovbios& t = *static_cast<Tovbios*>(self);
  Channel& c = *t.up_[r->al];
  uint8_t function = r->ah;
  if (function == TOVBIOS_STATUS) {
    if (c.to_send.size() < c.fast_limit) {
      r->ah = TOVBIOS_DONE;
      r->ch = TOVBIOS_CAN_SEND;
      return;
    }
  } else if (function == TOVBIOS_PUT) {
    if (c.to_send.size() < c.fast_limit) {
      c.to_send.push_back(r->dl);
      r->ah = TOVBIOS_DONE;
      // A byte gone out is progress: a loop that sends and polls for replies between the
      // bytes must not count as idle.
      t.machine_.activity();
      return;
    }
  } else if (function == TOVBIOS_GET) {
    if (!c.received.empty()) {
      uint8_t byte = c.received.take_front();
      r->dl = byte;
      r->ah = TOVBIOS_DONE;
      t.machine_.activity();
      return;
    }
  }
  t.call_in_full(r);
}

void Tovbios::open_channel(CpuRegs* r) {
  uint8_t number = r->al;
  if (number < 1 || number > 32) {
    r->ah = TOVBIOS_NO_CHANNEL;
    return;
  }
  const uint8_t* block = machine_.memory() + ((uint32_t(r->ds) << 4) + r->si);
  Channel* c = channels_[number].get();
  if (c == nullptr) {
    auto opened = std::make_unique<Channel>(machine_, number);
    if (!opened->link.open()) {
      r->ah = TOVBIOS_NO_LINE;
      return;
    }
    channels_[number] = std::move(opened);
    c = channels_[number].get();
    c->fast_limit = flush_level_ - 1;
  }
  c->link.set_speed(board_speed_of_code(block[7]));
  c->link.set_format_8n1();
  c->link.set_modem_lines(true, true);
  r->ah = TOVBIOS_DONE;
}

// A loss not yet told is told, what was sent is drained.
void Tovbios::close_channel(uint8_t number) {
  Channel* c = number >= 1 && number <= 32 ? channels_[number].get() : nullptr;
  if (c == nullptr) return;
  c->link.tell_pending(false);
  channels_[number].reset();
}

void Tovbios::call_in_full(CpuRegs* r) {
  // The per-byte answers in entry() leave the machine untouched; every other answer is a
  // machine call of its own.
  machine_.touch();
  serve(r);
  note_state(r->al);
}

void Tovbios::serve(CpuRegs* r) {
  Channel* c = r->al >= 1 && r->al <= 32 ? channels_[r->al].get() : nullptr;
  switch (r->ah) {
    case TOVBIOS_RESET:  // nothing to do here
      r->ah = TOVBIOS_DONE;
      return;
    case TOVBIOS_OPEN:
      open_channel(r);
      return;
    case TOVBIOS_SET_05:
    case TOVBIOS_SET_10:
      r->ah = TOVBIOS_DONE;
      return;
    case TOVBIOS_CLOSE:
      close_channel(r->al);
      r->ah = TOVBIOS_DONE;
      return;
    case TOVBIOS_GET:
      if (c != nullptr && c->received.empty()) pump_channel(*c);
      if (c == nullptr || c->received.empty()) {
        r->ah = TOVBIOS_NONE;
        machine_.idle_poll();
        return;
      }
      r->dl = c->received.front();
      c->received.pop_front();
      r->ah = TOVBIOS_DONE;
      machine_.activity();
      return;
    case TOVBIOS_PUT:
      if (c == nullptr) {
        r->ah = TOVBIOS_NONE;
        return;
      }
      if (c->to_send.full()) pump_channel(*c);
      if (c->to_send.full()) {
        r->ah = TOVBIOS_FULL;
        machine_.idle_poll();
        return;
      }
      if (c->link.up()) c->to_send.push_back(r->dl);
      if (c->to_send.size() >= flush_level_) flush(*c);
      r->ah = TOVBIOS_DONE;
      machine_.activity();
      return;
    case TOVBIOS_STATUS:
      r->ah = TOVBIOS_DONE;
      if (c != nullptr && c->to_send.full()) pump_channel(*c);
      if (c != nullptr && !c->to_send.full()) {
        r->ch = TOVBIOS_CAN_SEND;
      } else {
        r->ch = 0x00;
        machine_.idle_poll();
      }
      return;
    default:
      r->ah = TOVBIOS_NO_FUNCTION;
      return;
  }
}
