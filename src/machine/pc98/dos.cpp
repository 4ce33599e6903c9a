// MS-DOS file and clock services on host files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "machine/dos_time.h"
#include "machine/machine.h"
#include "machine/pc98/dos_names.h"
#include "machine/pc98/machine_core.h"

namespace {

bool g_zone_is_jst = true;
bool g_zone_loaded = false;

constexpr int64_t JST_OFFSET = 9 * 3600;

void ensure_zone() {
  if (!g_zone_loaded) dos_reload_time_zone();
}

int dos_error_from_errno(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      return DOS_ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return DOS_ERROR_ACCESS_DENIED;
    default:
      return 0x1F;  // general failure
  }
}

const char* host_base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

}  // namespace

void dos_reload_time_zone() {
  const char* tz = std::getenv("TZ");
  g_zone_is_jst = tz == nullptr || *tz == 0;
  if (!g_zone_is_jst) tzset();
  g_zone_loaded = true;
}

void dos_local_time(int64_t utc_seconds, DosTime* out) {
  ensure_zone();
  std::tm tm{};
  time_t t = static_cast<time_t>(utc_seconds);
  if (g_zone_is_jst) {
    t += JST_OFFSET;
    gmtime_r(&t, &tm);
  } else {
    localtime_r(&t, &tm);
  }
  out->year = tm.tm_year + 1900;
  out->month = tm.tm_mon + 1;
  out->day = tm.tm_mday;
  out->hour = tm.tm_hour;
  out->minute = tm.tm_min;
  out->second = tm.tm_sec;
}

int64_t dos_utc_from_local(const DosTime& local) {
  ensure_zone();
  std::tm tm{};
  tm.tm_year = local.year - 1900;
  tm.tm_mon = local.month - 1;
  tm.tm_mday = local.day;
  tm.tm_hour = local.hour;
  tm.tm_min = local.minute;
  tm.tm_sec = local.second;
  if (g_zone_is_jst) return static_cast<int64_t>(timegm(&tm)) - JST_OFFSET;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tm));
}

DosTime dos_time_fields(uint16_t date, uint16_t time) {
  return DosTime{(date >> 9) + 1980, (date >> 5) & 15, date & 31,
                 time >> 11,         (time >> 5) & 63, (time & 31) * 2};
}

void dos_time_words(const DosTime& t, uint16_t* date, uint16_t* time) {
  *date = static_cast<uint16_t>(((t.year - 1980) << 9) + (t.month << 5) + t.day);
  *time = static_cast<uint16_t>((t.hour << 11) + (t.minute << 5) + t.second / 2);
}

bool dos_words_from_time(int64_t utc_seconds, uint16_t* date, uint16_t* time) {
  DosTime t;
  dos_local_time(utc_seconds, &t);
  if (t.year < 1980 || t.year > 2107) return false;
  dos_time_words(t, date, time);
  return true;
}

int64_t dos_time_from_words(uint16_t date, uint16_t time) {
  return dos_utc_from_local(dos_time_fields(date, time));
}

int dos_find_first(const char* path, uint8_t attributes, DosFindData* found) {
  the_machine().touch();
  if (path == nullptr) return DOS_ERROR_FILE_NOT_FOUND;
  std::string host = host_name_of(path);
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return DOS_ERROR_FILE_NOT_FOUND;
  bool is_dir = S_ISDIR(st.st_mode);
  if (is_dir && !(attributes & DOS_ATTR_DIRECTORY)) return DOS_ERROR_FILE_NOT_FOUND;
  const char* base = host_base_name(host.c_str());
  dos_copy_fitting(dos_name_of(base, std::strlen(base)), found->name, sizeof found->name);
  found->size = static_cast<uint32_t>(st.st_size);
  found->attributes = is_dir ? DOS_ATTR_DIRECTORY : 0x20;
  if (!dos_words_from_time(st.st_mtime, &found->date, &found->time)) {
    found->date = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
    found->time = 0;
  }
  return 0;
}

int dos_open(const char* path, uint8_t access, int* handle) {
  the_machine().touch();
  int flags = (access & 3) == 0 ? O_RDONLY : (access & 3) == 1 ? O_WRONLY : O_RDWR;
  int fd = open(host_name_of(path).c_str(), flags | O_CLOEXEC);
  if (fd < 0) return dos_error_from_errno(errno);
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    return DOS_ERROR_ACCESS_DENIED;
  }
  *handle = fd;
  return 0;
}

int dos_close(int handle) {
  the_machine().touch();
  return close(handle) == 0 ? 0 : 6;  // invalid handle
}

int dos_get_file_time(int handle, uint16_t* date, uint16_t* time) {
  the_machine().touch();
  struct stat st;
  if (fstat(handle, &st) != 0) return 6;
  if (!dos_words_from_time(st.st_mtime, date, time)) {
    *date = (1 << 5) | 1;
    *time = 0;
  }
  return 0;
}

namespace {

int set_modification_time(int handle, int64_t utc_seconds) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(utc_seconds);
  times[1].tv_nsec = 0;
  if (futimens(handle, times) != 0) return dos_error_from_errno(errno);
  return 0;
}

}  // namespace

int dos_set_file_time(int handle, uint16_t date, uint16_t time) {
  the_machine().touch();
  return set_modification_time(handle, dos_time_from_words(date, time));
}

int dos_get_file_time_second(int handle, uint16_t* date, uint16_t* time, uint8_t* second) {
  the_machine().touch();
  struct stat st;
  if (fstat(handle, &st) != 0) return 6;
  DosTime local;
  dos_local_time(st.st_mtime, &local);
  if (!dos_words_from_time(st.st_mtime, date, time)) {
    *date = (1 << 5) | 1;
    *time = 0;
    *second = 0;
    return 0;
  }
  *second = static_cast<uint8_t>(local.second);
  return 0;
}

int dos_set_file_time_second(int handle, uint16_t date, uint16_t time, uint8_t second) {
  the_machine().touch();
  DosTime t = dos_time_fields(date, time);
  t.second = second;
  return set_modification_time(handle, dos_utc_from_local(t));
}
