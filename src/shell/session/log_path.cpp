// The log file's name: the /L: text split as the DOS path splitter does, completed from the
// clock (month, day, hour, minute in the program's time zone). This host's names are longer
// than 8.3: the name and extension are kept whole.
#include <cstdio>
#include <cstring>
#include <string>

#include "machine/machine.h"
#include "shell/console/settings.h"
#include "shell/session/session.h"
#include "transfer/transfer.h"

namespace {

struct PathParts {
  char drive[3];
  char dir[TEXT_BUFFER_SIZE];
  char name[TEXT_BUFFER_SIZE];
  char ext[TEXT_BUFFER_SIZE];
};

// A part longer than the whole log path can be is cut between characters: the joined path
// is cut there anyway.
void copy_part(char* out, const char* from, size_t n) {
  size_t k = 0;
  while (k < n) {
    size_t width = k + 1 < n && dos_is_double(from + k) ? 2 : 1;
    if (k + width > TEXT_BUFFER_SIZE - 1) break;
    k += width;
  }
  std::memcpy(out, from, k);
  out[k] = 0;
}

// A "\" that is the second byte of a double-byte character is no separator.
void split_path(const char* path, PathParts* parts) {
  *parts = PathParts{};
  const char* p = path;
  if (p[0] != 0 && p[1] == ':') {
    copy_part(parts->drive, p, 2);
    p += 2;
  }
  const char* last_separator = nullptr;
  for (const char* q = p; *q; ++q) {
    if (dos_is_double(q)) {
      ++q;
    } else if (*q == '\\' || *q == '/') {
      last_separator = q;
    }
  }
  const char* name_start = p;
  if (last_separator != nullptr) {
    copy_part(parts->dir, p, static_cast<size_t>(last_separator + 1 - p));
    name_start = last_separator + 1;
  }
  const char* dot = std::strrchr(name_start, '.');
  const char* name_end = dot != nullptr ? dot : name_start + std::strlen(name_start);
  copy_part(parts->name, name_start, static_cast<size_t>(name_end - name_start));
  if (dot != nullptr) copy_part(parts->ext, dot, std::strlen(dot));
}

}  // namespace

bool make_log_path() {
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
  std::string path;
  if (parts.drive[0] != 0) path += std::string(1, parts.drive[0]) + ":";
  if (parts.dir[0] != 0) {
    size_t len = std::strlen(parts.dir);
    bool ends_with_separator = parts.dir[len - 1] == '\\' || parts.dir[len - 1] == '/';
    path += parts.dir;
    if (!ends_with_separator) path += "\\";
  }
  path += parts.name;
  if (parts.ext[0] != 0 && parts.ext[0] != '.') path += ".";
  path += parts.ext;
  transfer_copy_name(text_buffer, TEXT_BUFFER_SIZE, path.c_str());
  return path.size() < TEXT_BUFFER_SIZE;
}
