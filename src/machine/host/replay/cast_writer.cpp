#include "machine/host/replay/cast_writer.h"

#include <cerrno>
#include <cstring>

#include "machine/pc98/sjis_table.h"

namespace {

constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";

void escape_into(std::string* out, const char* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    switch (c) {
      case '"':
        *out += "\\\"";
        break;
      case '\\':
        *out += "\\\\";
        break;
      case '\n':
        *out += "\\n";
        break;
      case '\r':
        *out += "\\r";
        break;
      case '\t':
        *out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char u[8];
          std::snprintf(u, sizeof u, "\\u%04x", c);
          *out += u;
        } else {
          out->push_back(static_cast<char>(c));
        }
    }
  }
}

}  // namespace

std::string CastWriter::json_string(const char* bytes, size_t n, std::string* carry) {
  std::string text = *carry;
  text.append(bytes, n);
  carry->clear();
  std::string out = "\"";
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
  size_t size = text.size(), i = 0;
  while (i < size) {
    if (p[i] < 0x80) {
      size_t j = i;
      while (j < size && p[j] < 0x80) ++j;
      escape_into(&out, text.data() + i, j - i);
      i = j;
      continue;
    }
    int len = utf8_length(p[i]);
    if (len > 0 && i + static_cast<size_t>(len) > size) {
      // Cut at the end: kept for the next write if what there is could begin it.
      bool could = true;
      for (size_t k = i + 1; k < size; ++k) could = could && (p[k] & 0xC0) == 0x80;
      if (could) {
        carry->assign(text, i, size - i);
        break;
      }
    }
    if (len > 0 && i + static_cast<size_t>(len) <= size &&
        utf8_decode(p + i, static_cast<size_t>(len)) >= 0) {
      out.append(text, i, static_cast<size_t>(len));
      i += static_cast<size_t>(len);
    } else {
      out += REPLACEMENT;
      ++i;
    }
  }
  out.push_back('"');
  return out;
}

bool CastWriter::open(const char* path, int cols, int rows, int64_t unix_seconds, const char* term,
                      std::string* why) {
  close();
  stream_ = std::fopen(path, "w");
  if (stream_ == nullptr) {
    *why = std::string(path) + ": " + std::strerror(errno);
    return false;
  }
  failed_ = false;
  carry_.clear();
  last_seconds_ = 0;
  std::string header = "{\"version\": 2, \"width\": " + std::to_string(cols) +
                       ", \"height\": " + std::to_string(rows) +
                       ", \"timestamp\": " + std::to_string(unix_seconds);
  if (term != nullptr && *term != 0) {
    std::string none;
    header += ", \"env\": {\"TERM\": " + json_string(term, std::strlen(term), &none) + "}";
  }
  header += "}\n";
  if (std::fputs(header.c_str(), stream_) < 0) failed_ = true;
  return true;
}

void CastWriter::event(double seconds, const char* kind, const std::string& json) {
  // Players expect times that never go back.
  if (seconds < last_seconds_) seconds = last_seconds_;
  last_seconds_ = seconds;
  char head[48];
  std::snprintf(head, sizeof head, "[%.6f, \"%s\", ", seconds, kind);
  // Each event goes out whole at once: a player may read the file while it grows, and a
  // program killed outright leaves every event it wrote.
  if (std::fputs(head, stream_) < 0 || std::fputs(json.c_str(), stream_) < 0 ||
      std::fputs("]\n", stream_) < 0 || std::fflush(stream_) != 0) {
    failed_ = true;
  }
}

void CastWriter::output(double seconds, const char* bytes, size_t n) {
  if (stream_ == nullptr || n == 0) return;
  std::string json = json_string(bytes, n, &carry_);
  if (json.size() > 2) event(seconds, "o", json);
}

void CastWriter::resize(double seconds, int cols, int rows) {
  if (stream_ == nullptr) return;
  event(seconds, "r", "\"" + std::to_string(cols) + "x" + std::to_string(rows) + "\"");
}

bool CastWriter::close() {
  if (stream_ == nullptr) return true;
  if (!carry_.empty()) {
    carry_.clear();
    event(last_seconds_, "o", "\"" + std::string(REPLACEMENT) + "\"");
  }
  if (std::fclose(stream_) != 0) failed_ = true;
  stream_ = nullptr;
  return !failed_;
}
