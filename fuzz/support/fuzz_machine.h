// What the fuzz targets share: for each input a fresh program on a fake machine as good as
// new, a far end on line 1 that plays the input as wire records, a scratch directory, and
// the way a target reports what it found.
//
// Wire records, back to back: [when] [length low] [length high] [bytes]. `when`:
//   bit 7 set       the bytes go right after the previous record;
//   low 6 bits 0    after the program's next send (a reply);
//   low 6 bits n    after n seconds of silence on the fake clock;
//   bit 6 set       the bytes are typed on the keyboard instead of sent on the line.
// A length beyond the input takes what is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fake/fake_machine.h"

// Prints what was found and aborts, so libFuzzer keeps the input.
[[noreturn]] void fuzz_finding(const char* what);
// With KORIMENA_FUZZ_TRACE set, prints how a run went (to see what a seed reaches).
void fuzz_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool fuzz_tracing();

struct WireRecord {
  uint8_t when;
  std::string bytes;
};
// Cuts `data` into records.
std::vector<WireRecord> wire_records(const uint8_t* data, size_t size);

// How a run may end without it being a finding.
enum class Overrun {
  FINDING,    // the program is bounded: running past the bound is a hang
  PRESS_ESC,  // the program may loop by design (a macro): ESC is typed until it returns,
              // within the same bound again
};

// One machine serves every run of the process: building a fresh one maps and unmaps its
// 1 MiB memory image, which under ASan costs more than most runs. start_run() puts it back
// as it was when new.
class FuzzMachine : public FakeMachine {
 public:
  // The machine of this process, ready for a run that plays `records`. After the last record
  // is delivered the program must return within `bound_seconds` on the fake clock, and it
  // may not make more than `bound_touches` machine calls in a row without a wait (plus an
  // allowance for each byte delivered).
  static FuzzMachine& start_run(std::vector<WireRecord> records, int64_t bound_seconds,
                                long bound_touches, Overrun overrun);

  void idle_wait() override;

  // Every record delivered, or the next one waits for a send of the program's (a reply).
  bool nothing_more_comes_unasked() const;

  // Every byte the far end put on the line, in order.
  std::string delivered;
  bool esc_pressed = false;

 protected:
  void periodic() override;

 private:
  FuzzMachine();
  void reset();
  void heard_send();
  void pump();
  void deliver(const WireRecord& r);
  void overrun(const char* what);
  void press_esc();
  void trace_bytes(const char* what, const std::string& bytes);

  std::vector<uint8_t> pristine_memory_;
  uint8_t pristine_definitions_[KEY_TABLE_SIZE];
  std::vector<WireRecord> records_;
  size_t next_ = 0;
  bool sent_since_delivery_ = true;  // the program is about to start: the first reply waits
  int64_t last_delivery_ = 0;
  int64_t bound_seconds_ = 0;
  long bound_touches_ = 0;
  long busy_touches_ = 0;
  Overrun overrun_ = Overrun::FINDING;
  bool in_cleanup_ = false;
  friend class FuzzProgram;
};

// The program on `machine`: fresh program-wide records, line 1 open. The destructor closes
// what the run left open; any exception out of the body is a finding.
class FuzzProgram {
 public:
  explicit FuzzProgram(FuzzMachine& machine);
  ~FuzzProgram();
  FuzzProgram(const FuzzProgram&) = delete;
  FuzzProgram& operator=(const FuzzProgram&) = delete;

  template <class Body>
  void run(Body body) {
    try {
      body();
    } catch (const FakeExit&) {
      fuzz_finding("the program exited");
    } catch (const FakeHang&) {
      fuzz_finding("the program hangs");
    }
  }

 private:
  FuzzMachine& machine_;
};

// An empty directory of this process's own, emptied again at each call.
const std::string& fresh_scratch_dir();
// The whole contents of a file, or false when it does not exist.
bool read_whole_file(const std::string& path, std::string* out);
