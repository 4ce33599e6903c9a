#include "fuzz_machine.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "line/line.h"
#include "macro/macro.h"
#include "shell/console/console_layer.h"
#include "shell/console/settings.h"
#include "transfer/transfer.h"

namespace {

constexpr uint8_t AT_ONCE = 0x80;
constexpr uint8_t TO_KEYBOARD = 0x40;
constexpr uint8_t SECONDS = 0x3F;
constexpr char ESC = 0x1B;
// Seconds an idle wait with nothing arriving takes on the fake clock. The program counts
// whole seconds against limits of two and more; a few at a time still reach every limit and
// only shift when it is noticed, as a busy host would.
constexpr int64_t CLOCK_STEP = 8;
// Machine calls one received byte may cost: a YMODEM block of 1029 bytes sent again.
constexpr long TOUCHES_PER_BYTE = 8000;
constexpr size_t ESC_QUEUED = 8;

}  // namespace

void fuzz_finding(const char* what) {
  std::fprintf(stderr, "==fuzz finding: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

bool fuzz_tracing() {
  static const bool on = std::getenv("KORIMENA_FUZZ_TRACE") != nullptr;
  return on;
}

void fuzz_trace(const char* format, ...) {
  if (!fuzz_tracing()) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

std::vector<WireRecord> wire_records(const uint8_t* data, size_t size) {
  std::vector<WireRecord> out;
  size_t i = 0;
  while (i < size) {
    WireRecord r;
    r.when = data[i++];
    size_t n = i < size ? data[i++] : 0;
    if (i < size) n |= static_cast<size_t>(data[i++]) << 8;
    if (n > size - i) n = size - i;
    r.bytes.assign(reinterpret_cast<const char*>(data + i), n);
    i += n;
    out.push_back(std::move(r));
  }
  return out;
}

FuzzMachine::FuzzMachine() {
  pristine_memory_.assign(memory(), memory() + (1u << 20));
  std::memcpy(pristine_definitions_, console_.definitions, KEY_TABLE_SIZE);
}

FuzzMachine& FuzzMachine::start_run(std::vector<WireRecord> records, int64_t bound_seconds,
                                    long bound_touches, Overrun overrun) {
  static FuzzMachine* machine = new FuzzMachine;
  machine->reset();
  machine->records_ = std::move(records);
  machine->bound_seconds_ = bound_seconds;
  machine->bound_touches_ = bound_touches;
  machine->overrun_ = overrun;
  return *machine;
}

void FuzzMachine::reset() {
  // What a run can change: the line, the keyboard and screen, the image, the clock.
  line(1) = MemoryLine{};
  line(1).on_sent = [this](MemoryLine&, const std::string& run) {
    if (fuzz_tracing()) trace_bytes("sent", run);
    heard_send();
  };
  line(1).on_idle = [this](MemoryLine&, int64_t) { pump(); };
  console_.output.clear();
  console_.keys.clear();
  console_.scheduled.clear();
  console_.cursor_reply = nullptr;
  console_.key_service_calls = 0;
  std::memcpy(console_.definitions, pristine_definitions_, KEY_TABLE_SIZE);
  std::memcpy(memory(), pristine_memory_.data(), pristine_memory_.size());
  set_interrupts(true);
  activity();
  notices.clear();
  unopenable_lines.clear();
  now_ms_ = start_time * 1000;
  idle_waits = 0;
  // The bound is kept here, from the last delivery, not from the start.
  hang_limit_seconds = INT64_MAX / 2;

  delivered.clear();
  esc_pressed = false;
  next_ = 0;
  sent_since_delivery_ = true;
  last_delivery_ = now_seconds();
  busy_touches_ = 0;
  in_cleanup_ = false;
}

void FuzzMachine::trace_bytes(const char* what, const std::string& bytes) {
  std::string hex;
  for (size_t i = 0; i < bytes.size() && i < 24; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, " %02x", static_cast<uint8_t>(bytes[i]));
    hex += b;
  }
  fuzz_trace("%6lld s  %s %zu:%s%s\n", static_cast<long long>(now_seconds() - start_time), what,
             bytes.size(), hex.c_str(), bytes.size() > 24 ? " ..." : "");
}

void FuzzMachine::deliver(const WireRecord& r) {
  if (fuzz_tracing()) trace_bytes(r.when & TO_KEYBOARD ? "typed" : "delivered", r.bytes);
  if (r.when & TO_KEYBOARD) {
    // Keys as the keyboard gives them: a prefix byte always comes with its second byte.
    std::string keys = r.bytes;
    size_t i = 0;
    while (i < keys.size()) i += static_cast<uint8_t>(keys[i]) == KEY_PREFIX ? 2 : 1;
    if (i > keys.size()) keys.push_back(' ');
    type(keys);
  } else {
    line(1).feed(r.bytes);
    delivered += r.bytes;
  }
  sent_since_delivery_ = false;
  last_delivery_ = now_seconds();
  busy_touches_ = 0;
}

void FuzzMachine::pump() {
  while (next_ < records_.size()) {
    const WireRecord& r = records_[next_];
    bool due;
    if (r.when & AT_ONCE) {
      due = true;
    } else if ((r.when & SECONDS) == 0) {
      due = sent_since_delivery_;
    } else {
      due = now_seconds() - last_delivery_ >= (r.when & SECONDS);
    }
    if (!due) return;
    ++next_;
    deliver(r);
  }
}

bool FuzzMachine::nothing_more_comes_unasked() const {
  if (next_ >= records_.size()) return true;
  const WireRecord& r = records_[next_];
  return !(r.when & AT_ONCE) && (r.when & SECONDS) == 0 && !sent_since_delivery_;
}

void FuzzMachine::heard_send() {
  sent_since_delivery_ = true;
  pump();
}

void FuzzMachine::overrun(const char* what) {
  if (in_cleanup_) return;
  if (overrun_ == Overrun::FINDING) fuzz_finding(what);
  esc_pressed = true;
  press_esc();
}

void FuzzMachine::press_esc() {
  // ESC ends a transfer, and the macro goes on with its next line: the keyboard is kept full,
  // so that the macro's own key test finds one too.
  while (console_.keys.size() < ESC_QUEUED) console_.keys.push_back(ESC);
}

void FuzzMachine::idle_wait() {
  // A wait is no busy loop: the bound on calls counts those in a row without one.
  busy_touches_ = 0;
  int64_t before = now_seconds();
  FakeMachine::idle_wait();
  if (now_seconds() > before) {
    // Nothing came: let a few seconds pass at once, but never past the next record's time.
    int64_t jump = CLOCK_STEP - 1;
    if (next_ < records_.size()) {
      const WireRecord& r = records_[next_];
      if (!(r.when & AT_ONCE) && (r.when & SECONDS) != 0) {
        int64_t due = last_delivery_ + (r.when & SECONDS);
        if (due - now_seconds() < jump) jump = due > now_seconds() ? due - now_seconds() : 0;
      }
    }
    advance(jump);
  }
  if (esc_pressed) press_esc();
  int64_t silent = now_seconds() - last_delivery_;
  if (silent > bound_seconds_) overrun("still running long after the last byte");
  if (silent > 2 * bound_seconds_ && !in_cleanup_) fuzz_finding("ESC does not end the run");
}

void FuzzMachine::periodic() {
  // Nobody reads these: keep a long run's memory flat.
  console_.output.clear();
  line(1).sent.clear();
  if (esc_pressed) press_esc();
  busy_touches_ += 64;
  if (in_cleanup_ || busy_touches_ <= bound_touches_) return;
  // A macro's loop without a wait: ESC should stop it.
  if (overrun_ == Overrun::PRESS_ESC && !esc_pressed) overrun("busy long after the last byte");
  // But a sender may answer each byte that is not an ACK with a whole block again, and reads
  // no key while bytes wait: the work the bytes delivered may still cause is allowed for.
  long allowed = bound_touches_ + TOUCHES_PER_BYTE * static_cast<long>(delivered.size());
  if (overrun_ == Overrun::PRESS_ESC) allowed *= 2;
  if (busy_touches_ > allowed) {
    fuzz_finding(overrun_ == Overrun::FINDING ? "busy long after the last byte"
                                              : "ESC does not end the busy run");
  }
}

FuzzProgram::FuzzProgram(FuzzMachine& machine) : machine_(machine) {
  set_the_machine(&machine_);
  term_settings = TermSettings{};
  term_settings.line_number = 1;
  transfer_state = TransferState{};
  line_open();
  transfer_begin();
  machine_.clear_output();
}

FuzzProgram::~FuzzProgram() {
  machine_.in_cleanup_ = true;
  if (macro_file != nullptr) {
    std::fclose(macro_file);
    macro_file = nullptr;
  }
  try {
    if (line_is_open()) line_close();
  } catch (const FakeHang&) {
    fuzz_finding("closing the line hangs");
  }
  set_the_machine(nullptr);
}

const std::string& fresh_scratch_dir() {
  static const std::string dir = [] {
    auto d =
        std::filesystem::temp_directory_path() / ("korimena_fuzz_" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    static std::string removed_at_exit = d.string();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(removed_at_exit, ignored);
    });
    return d.string();
  }();
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::filesystem::remove_all(entry.path());
  }
  return dir;
}

bool read_whole_file(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), {});
  return true;
}
