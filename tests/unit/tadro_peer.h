// A fixture with line 1 open in a scratch directory, and simulated TADRO peers that answer
// what the program sends on that line.
#pragma once

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "file_size_limit.h"
#include "line/line.h"
#include "machine/machine.h"
#include "shell/console/console_layer.h"
#include "shell_test_support.h"
#include "transfer/transfer.h"

namespace fs = std::filesystem;

class LineTest : public ShellTest {
 protected:
  LineTest() {
    term_settings.line_number = 1;
    install_function_keys();
    line_open();
    transfer_state = TransferState{};
    transfer_state.show_transfer_count = 1;
    transfer_begin();
    transfer_outcome_begin();
    static int serial = 0;
    dir_ = fs::temp_directory_path() /
           ("korimena_h5_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
    fs::create_directories(dir_);
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    machine.clear_output();
  }
  ~LineTest() override {
    if (line_is_open()) line_close();
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }

  MemoryLine& wire() { return machine.line(1); }

  // A file in the scratch directory, last written at the given local (program zone) time.
  std::string make_file(const std::string& name, const std::string& bytes, int year = 1996,
                        int month = 1, int day = 2, int hour = 3, int minute = 4, int second = 6) {
    std::ofstream(name, std::ios::binary) << bytes;
    set_local_mtime(name, year, month, day, hour, minute, second);
    return name;
  }
  static void set_local_mtime(const std::string& path, int year, int month, int day, int hour,
                              int minute, int second) {
    int64_t utc = dos_utc_from_local(DosTime{year, month, day, hour, minute, second});
    struct timeval times[2] = {{static_cast<time_t>(utc), 0}, {static_cast<time_t>(utc), 0}};
    ::utimes(path.c_str(), times);
  }
  static DosTime local_mtime(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    DosTime t;
    dos_local_time(st.st_mtime, &t);
    return t;
  }
  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The last progress figure the transfer printed, or -1.
  long last_progress() const {
    std::string out = machine.output();
    size_t at = out.rfind("\x1b[sSize ");
    if (at == std::string::npos) return -1;
    return std::strtol(out.c_str() + at + 8, nullptr, 10);
  }

  fs::path dir_;
  fs::path old_cwd_;
};

// A TADRO receiver as a peer: after its first offer (fed by the test) it reads the header,
// accepts with "M" at the next idle moment (as a receiver busy creating its file would),
// reads the announced bytes, answers "E" and offers again with "M". With repeat_offers it
// says "M" again every 6 s while it waits for a header, as a receiver does.
struct TadroReceiverPeer {
  enum State { OFFERED, HEADER, AWAIT_ACCEPT, DATA, DONE };
  State state = OFFERED;
  std::string header;  // the current header line, CR excluded
  std::vector<std::string> headers;
  std::vector<std::string> files;
  std::string data;
  unsigned long length = 0;
  bool refuse = false;  // answer each header with "A", then offer again
  bool silent_after_header = false;
  bool data_before_accept = false;
  bool batch_ended = false;  // a CR came where a header would begin
  std::string garbage;       // bytes that came after the peer stopped
  bool repeat_offers = false;
  int repeated_offers = 0;
  int64_t offered_at = -1;  // the clock at the current offer, noted at the next idle moment

  void attach(MemoryLine& line) {
    line.on_sent = [this](MemoryLine& l, const std::string& run) {
      for (char c : run) take(l, static_cast<uint8_t>(c));
    };
    line.on_idle = [this](MemoryLine& l, int64_t now) {
      if (state == AWAIT_ACCEPT) accept(l);
      if (state != OFFERED || !repeat_offers) return;
      if (offered_at < 0) {
        offered_at = now;
      } else if (now - offered_at >= 6) {
        l.feed("M");
        offered_at = now;
        ++repeated_offers;
      }
    };
  }
  void take(MemoryLine& l, uint8_t c) {
    switch (state) {
      case OFFERED:
        if (c == '\r') {
          batch_ended = true;
          state = DONE;
        } else {
          header.assign(1, static_cast<char>(c));
          state = HEADER;
        }
        offered_at = -1;
        return;
      case HEADER:
        if (c != '\r') {
          header += static_cast<char>(c);
          return;
        }
        headers.push_back(header);
        length = std::strtoul(header.substr(header.find(' ') + 1).c_str(), nullptr, 10);
        header.clear();
        if (silent_after_header) {
          state = DONE;
        } else if (refuse) {
          l.feed("AM");
          state = OFFERED;
        } else {
          state = AWAIT_ACCEPT;
        }
        return;
      case AWAIT_ACCEPT:
        data_before_accept = true;  // a receiver would drain it away
        return;
      case DATA:
        data += static_cast<char>(c);
        if (data.size() == length) finish(l);
        return;
      case DONE:
        garbage += static_cast<char>(c);
        return;
    }
  }
  void accept(MemoryLine& l) {
    l.feed("M");
    data.clear();
    state = DATA;
    if (length == 0) finish(l);
  }
  void finish(MemoryLine& l) {
    files.push_back(data);
    l.feed("EM");
    state = OFFERED;
  }
};

// A TADRO sender as a peer: answers each ready offer with the next header, the accept with
// the data, and the offer after the last file with a bare CR.
struct TadroSenderPeer {
  struct File {
    std::string header;  // without CR
    std::string data;
  };
  enum State { WAIT_OFFER, WAIT_ACCEPT, WAIT_END, ENDED };
  std::vector<File> files;
  size_t next = 0;
  State state = WAIT_OFFER;
  int refusals = 0;
  int ends = 0;
  bool end_batch = true;  // a CR after the last file

  void attach(MemoryLine& line) {
    line.on_sent = [this](MemoryLine& l, const std::string& run) {
      for (char c : run) take(l, static_cast<uint8_t>(c));
    };
  }
  void take(MemoryLine& l, uint8_t c) {
    if (c == 'A') {
      ++refusals;
      ++next;
      state = WAIT_OFFER;
      return;
    }
    if (c == 'E') {
      ++ends;
      state = WAIT_OFFER;
      return;
    }
    if (c != 'M') return;
    switch (state) {
      case WAIT_OFFER:
        if (next < files.size()) {
          l.feed(files[next].header + "\r");
          state = WAIT_ACCEPT;
        } else if (end_batch) {
          l.feed("\r");
          state = ENDED;
        }
        return;
      case WAIT_ACCEPT:
        l.feed(files[next].data);
        ++next;
        state = WAIT_END;
        return;
      default:
        return;
    }
  }
};
