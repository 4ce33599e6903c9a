#include "fuzz_machine.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "line/line.h"
#include "macro/macro.h"
#include "shell/settings.h"
#include "transfer/transfer.h"

namespace {

constexpr uint8_t AT_ONCE = 0x80;
constexpr uint8_t TO_KEYBOARD = 0x40;
constexpr uint8_t SECONDS = 0x3F;
constexpr char ESC = 0x1B;

}  // namespace

void fuzz_finding(const char* what) {
  std::fprintf(stderr, "==fuzz finding: %s\n", what);
  std::fflush(stderr);
  std::abort();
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

FuzzMachine::FuzzMachine(std::vector<WireRecord> records, int64_t bound_seconds,
                         long bound_touches, Overrun overrun)
    : records_(std::move(records)),
      last_delivery_(now_seconds()),
      bound_seconds_(bound_seconds),
      bound_touches_(bound_touches),
      overrun_(overrun) {
  // The bound is kept here, from the last delivery, not from the start.
  hang_limit_seconds = INT64_MAX / 2;
  line(1).on_sent = [this](MemoryLine&, const std::string&) { heard_send(); };
  line(1).on_idle = [this](MemoryLine&, int64_t) { pump(); };
}

void FuzzMachine::deliver(const WireRecord& r) {
  if (r.when & TO_KEYBOARD) {
    type(r.bytes);
  } else {
    line(1).feed(r.bytes);
    delivered += r.bytes;
  }
  sent_since_delivery_ = false;
  last_delivery_ = now_seconds();
  touches_since_delivery_ = 0;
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

void FuzzMachine::heard_send() {
  sent_since_delivery_ = true;
  pump();
}

void FuzzMachine::overrun(const char* what) {
  if (in_cleanup_) return;
  if (overrun_ == Overrun::FINDING) fuzz_finding(what);
  // Typed again whenever the last one was taken: one ESC may end only an inner wait.
  if (console_.keys.empty()) console_.keys.push_back(ESC);
  esc_pressed = true;
}

void FuzzMachine::idle_wait() {
  FakeMachine::idle_wait();
  int64_t silent = now_seconds() - last_delivery_;
  if (silent > bound_seconds_) overrun("still running long after the last byte");
  if (silent > 2 * bound_seconds_ && !in_cleanup_) fuzz_finding("ESC does not end the run");
}

void FuzzMachine::periodic() {
  // Nobody reads these: keep a long run's memory flat.
  console_.output.clear();
  line(1).sent.clear();
  touches_since_delivery_ += 64;
  if (touches_since_delivery_ > bound_touches_) overrun("busy long after the last byte");
  if (touches_since_delivery_ > 2 * bound_touches_ && !in_cleanup_) {
    fuzz_finding("ESC does not end the busy run");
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
    auto d = std::filesystem::temp_directory_path() /
             ("korimena_fuzz_" + std::to_string(::getpid()));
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
