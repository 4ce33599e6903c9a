// The timing record of a whole run: the log's bytes by their offsets as they came, the line's
// life and the program's own events, on the fake clock.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/session/session.h"
#include "unit/shell_test_support.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> lines_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// "offset date time seconds [word text]" without the date and time.
std::string offset_seconds_word(const std::string& line) {
  std::istringstream in(line);
  std::string offset, date, time, seconds, word;
  in >> offset >> date >> time >> seconds >> word;
  return offset + " " + seconds + (word.empty() ? "" : " " + word);
}

class SessionTimesTest : public ShellTest {
 protected:
  SessionTimesTest() {
    dir_ = fs::temp_directory_path() / ("korimena_times_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    log_ = (dir_ / "SESSION.LOG").string();
  }
  ~SessionTimesTest() override { fs::remove_all(dir_); }

  // A run: "abc" at once, "de" three seconds on, the line lost at five and back at seven,
  // F1 and Y at nine.
  void run(const std::string& log_before) {
    if (!log_before.empty()) std::ofstream(log_) << log_before;
    int64_t start = machine.now_seconds();
    machine.line(1).feed("abc");
    // Each step once: a wait that brings bytes does not move the clock.
    machine.line(1).on_idle = [start, step = 0](MemoryLine& l, int64_t now) mutable {
      if (step == 0 && now >= start + 3) l.feed("de"), ++step;
      if (step == 1 && now >= start + 5) l.hang_up(), ++step;
      if (step == 2 && now >= start + 7) l.come_back(), ++step;
    };
    machine.type_at(start + 9, "\x7f\x81Y");  // F1 and Y, as the program defines F1
    Args args({"/L:" + log_});
    try {
      korimena_main(args.argc(), args.argv.data());
    } catch (FakeExit&) {
    } catch (FakeHang&) {
      ADD_FAILURE() << "the run did not end";
    }
  }

  fs::path dir_;
  std::string log_;
};

TEST_F(SessionTimesTest, NoRecordUnlessOneIsWanted) {
  run("");
  EXPECT_FALSE(fs::exists(log_ + ".times"));
}

TEST_F(SessionTimesTest, RunsByTheirLogOffsetsAndTheSessionsEvents) {
  const struct {
    const char* log_before;
    int base;  // the log's size before the run: the record's offsets follow it
  } cases[] = {{"", 0}, {"0123456789", 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    fs::remove(log_);
    fs::remove(log_ + ".times");
    term_settings = TermSettings{};
    machine.set_timing_record_wanted(true);
    run(c.log_before);
    std::vector<std::string> lines = lines_of(log_ + ".times");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "# KORIMENA timing record 1, time zone UTC+09:00 (JST)");
    std::vector<std::string> got;
    for (size_t i = 2; i < lines.size(); ++i) got.push_back(offset_seconds_word(lines[i]));
    auto at = [&](int offset) { return std::to_string(c.base + offset); };
    // The line's changes are the machine's, told when it notices them: on the fake clock, at
    // the wait after the one in which they happened.
    std::vector<std::string> want = {
        at(0) + " 0.000 program-start", at(0) + " 0.000",           at(3) + " 3.000",
        at(5) + " 6.000 line-lost",     at(5) + " 8.000 line-back", at(5) + " 9.000 program-end",
    };
    EXPECT_EQ(got, want);
    std::ifstream log(log_, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, std::string(c.log_before) + "abcde") << "the log itself is as without";
  }
}

// A macro and a transfer in it are marked where they happen, with their texts.
TEST_F(SessionTimesTest, MacrosAndTransfersAreMarked) {
  machine.set_timing_record_wanted(true);
  std::string macro = (dir_ / "T.MAC").string();
  std::ofstream(macro) << "XMODEM(U,\"nosuch.bin\")\nEOT\n";
  Args args({"/L:" + log_, macro});
  EXPECT_THROW(korimena_main(args.argc(), args.argv.data()), FakeExit);
  std::vector<std::string> words;
  for (const std::string& l : lines_of(log_ + ".times")) {
    if (l[0] == '#') continue;
    std::istringstream in(l);
    std::string offset, date, time, seconds, word;
    if (in >> offset >> date >> time >> seconds >> word) words.push_back(word);
  }
  EXPECT_EQ(words, (std::vector<std::string>{"program-start", "macro-start", "transfer-start",
                                             "transfer-result", "macro-end", "program-end"}));
  std::string record;
  for (const std::string& l : lines_of(log_ + ".times")) record += l + "\n";
  EXPECT_NE(record.find("transfer-start " + sj("Ｘ－ＭＯＤＥＭ送信")), std::string::npos);
  EXPECT_NE(record.find("nosuch.bin"), std::string::npos) << "the result line's text";
}

}  // namespace
