#include "line/session_times.h"

#include <string>

#include "machine/machine.h"
#include "machine/sjis.h"

namespace {

bool g_on = false;
uint64_t g_offset = 0;  // where in the log the next byte goes

}  // namespace

void session_times_start(const char* log_path, std::FILE* log_stream) {
  if (!host_timing_record_wanted() || log_stream == nullptr) return;
  // The log is appended to: its bytes so far come before this session's.
  uint64_t size = 0;
  if (std::fseek(log_stream, 0, SEEK_END) == 0) {
    long at = std::ftell(log_stream);
    if (at > 0) size = static_cast<uint64_t>(at);
  }
  std::string path = std::string(log_path) + ".times";
  g_on = times_begin(path.c_str(), size, dos_clock_ms());
  g_offset = size;
}

bool session_times_on() {
  return g_on;
}

void session_times_byte() {
  if (g_on) times_run(g_offset++, dos_clock_ms());
}

void session_times_poll() {
  if (!g_on) return;
  HostLineEvent e;
  while (host_take_line_event(&e)) {
    std::string text = sjis_from_utf8(e.text);
    times_event(e.lost ? TimesEvent::LINE_LOST : TimesEvent::LINE_BACK, text.c_str(), e.clock_ms);
  }
}

void session_times_event(TimesEvent kind, const char* text) {
  if (!g_on) return;
  session_times_poll();  // a loss before the event comes before it
  times_event(kind, text, dos_clock_ms());
}

void session_times_end() {
  if (!g_on) return;
  session_times_poll();
  times_end(dos_clock_ms());
  g_on = false;
}
