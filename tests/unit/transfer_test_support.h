// A fixture for the transfer protocols: line 1 open on the fake machine, a fresh transfer
// state, and a scratch directory as the current one.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "file_size_limit.h"
#include "line/line.h"
#include "machine/dos_time.h"
#include "machine/machine.h"
#include "shell_test_support.h"
#include "sim_peer.h"
#include "transfer/transfer.h"

class TransferTest : public ShellTest {
 protected:
  TransferTest() {
    term_settings.line_number = 1;
    line_open();
    transfer_state = TransferState{};
    transfer_begin();
    transfer_outcome_begin();
    static int serial = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("korimena_xfer_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
    std::filesystem::create_directories(dir_);
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    machine.clear_output();
  }
  ~TransferTest() override {
    if (line_is_open()) line_close();
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(dir_);
  }

  MemoryLine& wire() { return machine.line(1); }

  static void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static bool exists(const std::string& path) { return std::filesystem::exists(path); }
  static int64_t mtime_utc(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return st.st_mtime;
  }
  static void set_mtime_utc(const std::string& path, int64_t utc) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(utc), 0}};
    EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  // The file's DOS date and time words, as a directory search reports them.
  static std::pair<uint16_t, uint16_t> dos_words(const std::string& path) {
    DosFindData found{};
    EXPECT_EQ(dos_find_first(path.c_str(), DOS_ATTR_ALL, &found), 0);
    return {found.date, found.time};
  }
  // Bytes with every value, in an order that is not the identity.
  static std::string pattern(size_t n, unsigned seed = 7) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 + seed + (i >> 8));
    return s;
  }
  int64_t elapsed() { return machine.now_seconds() - machine.start_time; }
  // The names in the scratch directory (hidden ones included).
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      out.insert(e.path().filename().string());
    }
    return out;
  }

 private:
  std::filesystem::path dir_;
  std::filesystem::path old_cwd_;
};
