// The log file's name: the /L: text split as the DOS path splitter does, completed from the
// clock (month, day, hour, minute in the program's time zone).
#include <cstdio>
#include <cstring>

#include "machine/machine.h"
#include "shell/session.h"
#include "shell/settings.h"

namespace {

struct PathParts {
  char drive[3];
  char dir[130];
  char name[9];
  char ext[5];
};

void copy_kept(char* out, const char* from, size_t n, size_t keep) {
  size_t k = n < keep ? n : keep;
  std::memcpy(out, from, k);
  out[k] = 0;
}

// Byte by byte, without regard to double-byte characters: a trail byte 5Ch counts as "\".
void split_path(const char* path, PathParts* parts) {
  *parts = PathParts{};
  const char* p = path;
  if (p[0] != 0 && p[1] == ':') {
    copy_kept(parts->drive, p, 2, 2);
    p += 2;
  }
  const char* last_separator = nullptr;
  for (const char* q = p; *q; ++q) {
    if (*q == '\\' || *q == '/') last_separator = q;
  }
  const char* name_start = p;
  if (last_separator != nullptr) {
    copy_kept(parts->dir, p, static_cast<size_t>(last_separator + 1 - p), 129);
    name_start = last_separator + 1;
  }
  const char* dot = std::strrchr(name_start, '.');
  const char* name_end = dot != nullptr ? dot : name_start + std::strlen(name_start);
  copy_kept(parts->name, name_start, static_cast<size_t>(name_end - name_start), 8);
  if (dot != nullptr) copy_kept(parts->ext, dot, std::strlen(dot), 4);
}

}  // namespace

void make_log_path() {
  DosTime now;
  dos_local_time(dos_clock(), &now);
  PathParts parts{};
  if (term_settings.log_path_text != nullptr) split_path(term_settings.log_path_text, &parts);
  if (parts.name[0] == 0) {
    std::snprintf(parts.name, sizeof parts.name, "%02d%02d%02d%02d", now.month, now.day, now.hour,
                  now.minute);
    std::strcpy(parts.ext, ".LOG");
  } else if (std::strlen(parts.name) < 5) {
    char date[16];
    std::snprintf(date, sizeof date, "%02d%02d", now.month, now.day);
    std::strncat(parts.name, date, sizeof parts.name - std::strlen(parts.name) - 1);
  }
  char* out = text_buffer;
  size_t room = TEXT_BUFFER_SIZE;
  int n = 0;
  if (parts.drive[0] != 0) n += std::snprintf(out + n, room - n, "%c:", parts.drive[0]);
  if (parts.dir[0] != 0) {
    size_t len = std::strlen(parts.dir);
    bool ends_with_separator = parts.dir[len - 1] == '\\' || parts.dir[len - 1] == '/';
    n += std::snprintf(out + n, room - n, "%s%s", parts.dir, ends_with_separator ? "" : "\\");
  }
  n += std::snprintf(out + n, room - n, "%s", parts.name);
  if (parts.ext[0] != 0 && parts.ext[0] != '.') n += std::snprintf(out + n, room - n, ".");
  std::snprintf(out + n, room - n, "%s", parts.ext);
}
