// An asciicast v2 recording (what asciinema and the web players play): a JSON header with
// the terminal's size, then one JSON array a line, [seconds, "o", text] for what was written
// to the terminal and [seconds, "r", "COLSxROWS"] for a new size. Text is UTF-8 with JSON's
// escapes; bytes that are not UTF-8 become U+FFFD, and a character cut between two writes
// goes out whole with the second.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class CastWriter {
 public:
  CastWriter() = default;
  ~CastWriter() { close(); }
  CastWriter(const CastWriter&) = delete;
  CastWriter& operator=(const CastWriter&) = delete;

  // Creates the file (replacing one there) and writes the header. `unix_seconds`: when the
  // recording starts; `term`: $TERM or nullptr. False with the reason when it cannot.
  bool open(const char* path, int cols, int rows, int64_t unix_seconds, const char* term,
            std::string* why);
  bool is_open() const { return stream_ != nullptr; }
  void output(double seconds, const char* bytes, size_t n);
  void resize(double seconds, int cols, int rows);
  // Writes what is held and closes the file; false when a write failed on the way.
  bool close();

  // The JSON string (quotes included) of UTF-8 text; `carry` holds a character cut at the
  // end of the text for the next call.
  static std::string json_string(const char* bytes, size_t n, std::string* carry);

 private:
  void event(double seconds, const char* kind, const std::string& json);

  std::FILE* stream_ = nullptr;
  std::string carry_;
  double last_seconds_ = 0;
  bool failed_ = false;
};
