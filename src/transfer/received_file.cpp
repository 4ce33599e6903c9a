// The received file's temporary name and the rename that gives it its own.
#include "transfer/received_file.h"

#include <cerrno>
#include <cstring>

#include "machine/machine.h"
#include "machine/sjis.h"
#include "shell/console/console_layer.h"

ReceivedFile received_file;

namespace {

// Names tried after the wanted one before giving up: path.1 to path.999.
constexpr int MAX_SUFFIX = 999;
// Files left by earlier runs that one start names, at most.
constexpr int MAX_RECOVERED = 100;

// path.part, the name shortened first when ".part" would make it too long.
bool partial_name(const char* path, char* out, size_t size) {
  static const char SUFFIX[] = ".part";
  size_t length = std::strlen(path);
  if (length >= size) return false;
  std::memcpy(out, path, length + 1);
  dos_fit_name(out, size, sizeof SUFFIX - 1);
  size_t n = std::strlen(out);
  if (n + sizeof SUFFIX > size) return false;
  std::memcpy(out + n, SUFFIX, sizeof SUFFIX);
  return true;
}

void set_stored(const char* path) {
  char* out = received_file.stored_path;
  size_t n = std::strlen(path);
  if (n >= sizeof received_file.stored_path) n = sizeof received_file.stored_path - 1;
  std::memcpy(out, path, n);
  out[n] = 0;
}

}  // namespace

std::FILE* received_file_create(const char* final_path) {
  ReceivedFile& r = received_file;
  r.stored_path[0] = 0;
  r.resumed = false;
  r.stream = dos_create_temp(final_path, r.temp_path, sizeof r.temp_path);
  if (r.stream == nullptr) {
    r.temp_path[0] = 0;
    transfer_fail(REASON_CANNOT_CREATE, errno, final_path);
    return nullptr;
  }
  set_stored(r.temp_path);
  return r.stream;
}

std::FILE* received_file_resume(const char* final_path, const char* part_path) {
  ReceivedFile& r = received_file;
  // The temporary name is made as for a new file, then the part takes its place.
  if (received_file_create(final_path) == nullptr) return nullptr;
  std::fclose(r.stream);
  r.stream = nullptr;
  if (dos_rename(part_path, r.temp_path) != 0) {
    transfer_fail(REASON_CANNOT_OPEN, errno, part_path);
    received_file_discard();
    return nullptr;
  }
  r.stream = dos_fopen(r.temp_path, "ab");
  if (r.stream == nullptr) {
    int error = errno;
    dos_rename(r.temp_path, part_path);
    r.temp_path[0] = 0;
    r.stored_path[0] = 0;
    transfer_fail(REASON_CANNOT_OPEN, error, part_path);
    return nullptr;
  }
  r.resumed = true;
  return r.stream;
}

bool received_file_close() {
  ReceivedFile& r = received_file;
  if (r.stream == nullptr) return true;
  errno = 0;
  int closed = std::fclose(r.stream);
  r.stream = nullptr;
  if (closed == 0) return true;
  transfer_fail(REASON_WRITE_FAILED, errno != 0 ? errno : EIO);
  return false;
}

bool received_file_store_new(const char* path) {
  ReceivedFile& r = received_file;
  char candidate[TRANSFER_PATH_SIZE];
  std::snprintf(candidate, sizeof candidate, "%s", path);
  dos_fit_name(candidate, sizeof candidate, 0);
  for (int suffix = 1;; ++suffix) {
    if (dos_rename_new(r.temp_path, candidate) == 0) {
      dos_forget_temp(r.temp_path);
      set_stored(candidate);
      return true;
    }
    if (errno != EEXIST) break;
    if (suffix > MAX_SUFFIX) break;
    // path.N, the name shortened first when the number would make it too long.
    char number[16];
    std::snprintf(number, sizeof number, ".%d", suffix);
    size_t length = std::strlen(path);
    if (length >= sizeof candidate) {
      errno = ENAMETOOLONG;
      break;
    }
    std::memcpy(candidate, path, length + 1);
    dos_fit_name(candidate, sizeof candidate, std::strlen(number));
    size_t n = std::strlen(candidate);
    if (n + std::strlen(number) >= sizeof candidate) {
      errno = ENAMETOOLONG;
      break;
    }
    std::memcpy(candidate + n, number, std::strlen(number) + 1);
  }
  transfer_fail(REASON_CANNOT_STORE, errno, path);
  return false;
}

bool received_file_store_over(const char* path) {
  ReceivedFile& r = received_file;
  if (dos_rename(r.temp_path, path) == 0) {
    dos_forget_temp(r.temp_path);
    set_stored(path);
    return true;
  }
  transfer_fail(REASON_CANNOT_STORE, errno, path);
  return false;
}

void received_file_keep_partial(const char* path) {
  if (transfer_outcome.bytes == 0 && !received_file.resumed) {
    received_file_discard();
    return;
  }
  received_file_close();
  char partial[TRANSFER_PATH_SIZE];
  if (!partial_name(path, partial, sizeof partial)) {
    transfer_fail(REASON_CANNOT_STORE, ENAMETOOLONG, path);
    return;
  }
  received_file_store_new(partial);
}

void received_file_discard() {
  ReceivedFile& r = received_file;
  if (r.stream != nullptr) std::fclose(r.stream);
  r.stream = nullptr;
  if (r.temp_path[0] != 0) {
    dos_remove(r.temp_path);
    dos_forget_temp(r.temp_path);
  }
  r.temp_path[0] = 0;
  r.stored_path[0] = 0;
}

int received_file_recover_left() {
  ReceivedFile& r = received_file;
  int kept = 0;
  // Bounded: a file that cannot be named is found again, and left where it is.
  for (int tries = 0; tries < MAX_RECOVERED; ++tries) {
    char final_name[TRANSFER_NAME_SIZE];
    if (dos_find_left_temp(r.temp_path, sizeof r.temp_path, final_name, sizeof final_name) != 0)
      break;
    transfer_safe_name(final_name);
    char partial[TRANSFER_PATH_SIZE];
    const char* name = final_name[0] != 0 && std::strcmp(final_name, ".") != 0 &&
                               std::strcmp(final_name, "..") != 0
                           ? final_name
                           : r.temp_path + 1;  // no name kept: the temporary one, shown
    if (!partial_name(name, partial, sizeof partial)) break;
    transfer_outcome_begin();
    if (!received_file_store_new(partial)) break;
    con_printf(SJ_FORMAT("前回の受信で名前を付けられなかったファイルを %s として残しました。\n",
                         r.stored_path));
    ++kept;
  }
  r.temp_path[0] = 0;
  r.stored_path[0] = 0;
  return kept;
}
