// The asciicast writer's JSON, and replay's plain text for a file.
#include "machine/host/replay/cast_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "machine/host/replay/plain_text.h"

namespace {

TEST(CastWriterTest, TextBecomesAJsonStringOfUtf8) {
  struct {
    const char* name;
    std::string in;
    std::string json;
  } cases[] = {
      {"escapes", "a\"b\\c\r\n\t", "\"a\\\"b\\\\c\\r\\n\\t\""},
      {"controls as \\u", std::string("\x1b[2J\x07\x00\x7f", 7),
       "\"\\u001b[2J\\u0007\\u0000\\u007f\""},
      {"UTF-8 kept", "漢字─ｱ", "\"漢字─ｱ\""},
      {"bytes that are not UTF-8", "a\xff\x82\xa0z", "\"a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz\""},
      {"an overlong form", "\xc0\xaf", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    std::string carry;
    EXPECT_EQ(CastWriter::json_string(c.in.data(), c.in.size(), &carry), c.json) << c.name;
    EXPECT_EQ(carry, "") << c.name;
  }
  // A character cut between two writes goes out whole with the second.
  std::string carry;
  std::string kanji = "漢";
  EXPECT_EQ(CastWriter::json_string(kanji.data(), 2, &carry), "\"\"");
  EXPECT_EQ(carry, kanji.substr(0, 2));
  EXPECT_EQ(CastWriter::json_string(kanji.data() + 2, 1, &carry), "\"漢\"");
  EXPECT_EQ(carry, "");
}

TEST(CastWriterTest, HeaderThenOneEventALine) {
  std::string path = (std::filesystem::temp_directory_path() /
                      ("korimena_cast_" + std::to_string(getpid()) + ".cast"))
                         .string();
  CastWriter w;
  std::string why;
  ASSERT_TRUE(w.open(path.c_str(), 80, 25, 1776580200, "xterm", &why)) << why;
  w.output(0.25, "ab", 2);
  w.output(0.5, "", 0);  // nothing: no event
  w.resize(0.75, 100, 30);
  w.output(0.6, "\xe6\xbc", 2);  // cut: held, and a time going back is taken as the last
  w.output(1.5, "\xa2!", 2);
  EXPECT_TRUE(w.close());
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(),
            "{\"version\": 2, \"width\": 80, \"height\": 25, \"timestamp\": 1776580200, "
            "\"env\": {\"TERM\": \"xterm\"}}\n"
            "[0.250000, \"o\", \"ab\"]\n"
            "[0.750000, \"r\", \"100x30\"]\n"
            "[1.500000, \"o\", \"漢!\"]\n");
  std::filesystem::remove(path);
  EXPECT_FALSE(w.open("/nonexistent-dir/x.cast", 80, 25, 0, nullptr, &why));
  EXPECT_NE(why.find("/nonexistent-dir/x.cast"), std::string::npos);
}

TEST(PlainTextTest, TheTextWithoutTheConsolesSequences) {
  struct {
    const char* name;
    std::vector<std::string> pieces;
    std::string plain;
  } cases[] = {
      {"CR LF from the driver is one line end", {"a\r\nb\r\r\nc"}, "a\nb\nc"},
      {"a carriage return alone starts a line", {"10%\r20%"}, "10%\n20%"},
      {"one held at the end", {"x\r"}, "x\n"},
      {"sequences dropped",
       {"\x1b[2J\x1b[1;1H\x1b[7mX\x1b[m\x1b"
        "7\x1b"
        "8\x1b[5G\a\bY"},
       "XY"},
      {"cut across pieces", {"a\x1b", "[3", "1mb\r", "\nc"}, "ab\nc"},
      {"index and next line are line ends",
       {"a\x1b"
        "Db\x1b"
        "Ec"},
       "a\nb\nc"},
  };
  for (const auto& c : cases) {
    PlainText p;
    std::string out;
    for (const std::string& piece : c.pieces) p.take(piece, &out);
    p.finish(&out);
    EXPECT_EQ(out, c.plain) << c.name;
  }
}

}  // namespace
