#include "fake_machine.h"

#include <cstdlib>
#include <cstring>

#include "machine/dos_time.h"

namespace {

class MemoryWire : public Wire {
 public:
  explicit MemoryWire(MemoryLine& line) : line_(line) { line_.open = true; }
  ~MemoryWire() override { line_.open = false; }

  size_t read(uint8_t* buffer, size_t n) override {
    ++line_.reads;
    if (lost()) return 0;
    size_t k = 0;
    while (k < n && !line_.to_program.empty()) {
      buffer[k++] = line_.to_program.front();
      line_.to_program.pop_front();
    }
    return k;
  }
  size_t write(const uint8_t* bytes, size_t n) override {
    if (lost()) return 0;
    size_t k = n < line_.write_capacity ? n : line_.write_capacity;
    if (line_.write_capacity != static_cast<size_t>(-1)) line_.write_capacity -= k;
    if (k == 0) return 0;
    std::string run(reinterpret_cast<const char*>(bytes), k);
    line_.sent += run;
    if (line_.on_sent) line_.on_sent(line_, run);
    return k;
  }
  bool lost() const override { return line_.lost || line_.gone; }
  bool gone() const override { return line_.gone; }
  uint32_t connection() const override { return line_.connection; }
  std::string lost_reason() const override { return line_.lost_reason; }
  std::string peer() const override { return line_.peer; }
  void set_speed(long bps) override { line_.speed = bps; }
  void set_modem_lines(bool dtr, bool rts) override {
    line_.dtr = dtr;
    line_.rts = rts;
  }
  void set_break(bool on) override { line_.brk = on; }
  bool cts() override { return line_.modem_lines ? line_.cts : true; }
  int fd() const override { return lost() ? -1 : line_.fd; }

 private:
  MemoryLine& line_;
};

}  // namespace

void FakeConsole::release_due() {
  while (!scheduled.empty() && scheduled.front().at <= machine_.now_seconds()) {
    for (char c : scheduled.front().bytes) keys.push_back(static_cast<uint8_t>(c));
    scheduled.pop_front();
  }
}

bool FakeConsole::key_ready() {
  // Looking for a key this often without ever waiting is a busy loop that would never end.
  if (++machine_.key_looks_since_wait > FakeMachine::KEY_LOOKS_WITHOUT_WAIT) throw FakeHang{};
  release_due();
  return !keys.empty();
}

bool FakeConsole::take_key(uint8_t* byte) {
  release_due();
  if (keys.empty()) return false;
  *byte = keys.front();
  keys.pop_front();
  return true;
}

void FakeConsole::write(const char* bytes, size_t n) {
  output.append(bytes, n);
  // The PC-98 console answers ESC[6n through the keyboard input.
  if (cursor_reply && n >= 4 && std::memcmp(bytes + n - 4, "\x1b[6n", 4) == 0) {
    std::string reply = cursor_reply();
    keys.insert(keys.begin(), reply.begin(), reply.end());
  }
}

void FakeConsole::key_service(uint8_t function, uint16_t key, uint8_t* buffer) {
  ++key_service_calls;
  if (key != 0) return;
  if (function == KEY_SERVICE_READ) std::memcpy(buffer, definitions, KEY_TABLE_SIZE);
  if (function == KEY_SERVICE_WRITE) std::memcpy(definitions, buffer, KEY_TABLE_SIZE);
}

FakeMachine::FakeMachine()
    : console_(*this),
      tovbios(*this),
      start_time(FAKE_START_TIME),
      now_ms_(FAKE_START_TIME * 1000) {
  // The user's own definitions before the program starts: something recognisable.
  std::memset(console_.definitions, 0, KEY_TABLE_SIZE);
  console_.definitions[0] = KEY_LABEL_MARK;
  std::memcpy(console_.definitions + 1, " C1  ", 5);
  console_.definitions[6] = 0x1B;
  console_.definitions[7] = 'S';
  tovbios.set_flush_level(1);  // peers see each byte as it is sent
  tovbios.install();
}

FakeMachine::~FakeMachine() = default;

std::unique_ptr<Wire> FakeMachine::open_line_wire(int line, std::string* why) {
  if (unopenable_lines[line]) {
    *why = "no such device";
    return nullptr;
  }
  std::unique_ptr<Wire> wire = std::make_unique<MemoryWire>(lines_[line]);
  if (wrap_wire) return wrap_wire(line, std::move(wire));
  return wire;
}

void FakeMachine::idle_wait() {
  ++idle_waits;
  wait_kinds += clock_read_since_wake() ? 'T' : '.';
  key_looks_since_wait = 0;
  size_t before = 0;
  for (auto& [n, l] : lines_) before += l.to_program.size();
  for (auto& [n, l] : lines_) {
    if (l.on_idle) l.on_idle(l, now_seconds());
  }
  size_t after = 0;
  bool waiting_unread = false;  // the host's poll() would return at once
  for (auto& [n, l] : lines_) {
    after += l.to_program.size();
    waiting_unread = waiting_unread || (l.fd >= 0 && l.open && !l.to_program.empty());
  }
  if (after == before && !waiting_unread) {
    // The host's wait ends when the next whole second begins if the program read the clock
    // (it is in a timed wait), else when something arrives: here a second later.
    int64_t next = clock_read_since_wake() ? (now_ms_ / 1000 + 1) * 1000 : now_ms_ + 1000;
    if (wake_by_ms() >= 0 && wake_by_ms() < next)
      next = wake_by_ms() > now_ms_ ? wake_by_ms() : now_ms_ + 1;
    now_ms_ = next;
    if (now_seconds() - start_time > hang_limit_seconds) throw FakeHang{};
  }
}

void FakeMachine::type(const std::string& bytes) {
  for (char c : bytes) console_.keys.push_back(static_cast<uint8_t>(c));
}

void FakeMachine::type_at(int64_t at, const std::string& bytes) {
  console_.scheduled.push_back({at, bytes});
}

std::string FakeMachine::key_bytes(PcKey key) const {
  uint8_t out[16];
  size_t n = key_definition_bytes(console_.definitions, key, out);
  return std::string(reinterpret_cast<char*>(out), n);
}

void FakeMachine::press(PcKey key) {
  type(key_bytes(key));
}
