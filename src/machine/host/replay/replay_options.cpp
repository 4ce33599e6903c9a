#include "machine/host/replay/replay_options.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "machine/messages/messages.h"

namespace {

bool number(const char* text, double* value) {
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (end == text || *end != 0 || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

}  // namespace

bool parse_replay_options(int argc, char** argv, ReplayOptions* o, std::string* why) {
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    bool has_value = i + 1 < argc;
    double v;
    if (word == "--replay" || word == "--cast") {
      if (!has_value) {
        *why = HOST_FORMAT("%s にはファイルの名前が要ります", word.c_str());
        return false;
      }
      (word == "--replay" ? o->log : o->cast) = argv[++i];
    } else if (word == "--speed") {
      if (!has_value || !number(argv[++i], &v) || v <= 0) {
        *why = HOST_TEXT("--speed には 0 より大きい数が要ります");
        return false;
      }
      o->speed = v;
    } else if (word == "--max-gap") {
      if (!has_value || !number(argv[++i], &v) || v < 0 || v > 1e6) {
        *why = HOST_TEXT("--max-gap には 0 以上の秒数が要ります");
        return false;
      }
      o->max_gap_ms = static_cast<int64_t>(std::llround(v * 1000));
    } else {
      *why = HOST_FORMAT("知らない語です: %s", word.c_str());
      return false;
    }
  }
  if (o->log.empty()) {
    *why = HOST_TEXT("--replay にはログファイルが要ります");
    return false;
  }
  return true;
}
