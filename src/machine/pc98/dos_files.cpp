// Files by name on host files: open, remove, rename (with and without replacing), the hidden
// temporary file a received file is written under, and the names that cross the line. The
// program's names are converted to the host's here (dos_names.h).
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "machine/machine.h"
#include "machine/pc98/dos_names.h"
#include "machine/pc98/machine_core.h"

namespace {

// Rename without replacing where the file system cannot do it in one step: a hard link
// fails on an existing name; where links are refused too, the name is taken first with an
// exclusive create and then replaced by the file, which no one else can have made meanwhile.
int rename_new_by_steps(const char* from, const char* to) {
  if (link(from, to) == 0) {
    unlink(from);
    return 0;
  }
  if (errno == EEXIST || errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == EROFS ||
      errno == ENOSPC || errno == ENAMETOOLONG) {
    return -1;
  }
  int fd = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  close(fd);
  if (rename(from, to) == 0) return 0;
  int saved = errno;
  unlink(to);
  errno = saved;
  return -1;
}

// Six letters of a name no one can guess in advance.
void random_letters(char* out) {
  static unsigned long state = 0;
  if (state == 0) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    state = static_cast<unsigned long>(ts.tv_nsec) ^ (static_cast<unsigned long>(getpid()) << 16) ^
            static_cast<unsigned long>(ts.tv_sec);
  }
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int i = 0; i < 6; ++i) {
    state = state * 6364136223846793005ul + 1442695040888963407ul;
    out[i] = letters[(state >> 33) % (sizeof letters - 1)];
  }
}

}  // namespace

std::FILE* dos_fopen(const char* path, const char* mode) {
  the_machine().touch();
  return std::fopen(host_name_of(path).c_str(), mode);
}

int dos_remove(const char* path) {
  the_machine().touch();
  return std::remove(host_name_of(path).c_str());
}

int dos_rename(const char* from, const char* to) {
  the_machine().touch();
  return std::rename(host_name_of(from).c_str(), host_name_of(to).c_str());
}

int dos_rename_new(const char* from, const char* to) {
  the_machine().touch();
  std::string host_from = host_name_of(from), host_to = host_name_of(to);
  if (renameat2(AT_FDCWD, host_from.c_str(), AT_FDCWD, host_to.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
  return rename_new_by_steps(host_from.c_str(), host_to.c_str());
}

// The temporary name is made in the program's form, beside the program's name, so the
// program can hand it back for the rename.
std::FILE* dos_create_temp(const char* beside, char* temp_path, size_t size) {
  the_machine().touch();
  size_t dir_length = dos_directory_length(beside);
  static const char PATTERN[] = ".korimena-XXXXXX";
  if (dir_length + sizeof PATTERN > size) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  std::memcpy(temp_path, beside, dir_length);
  std::memcpy(temp_path + dir_length, PATTERN, sizeof PATTERN);
  char* letters = temp_path + dir_length + sizeof PATTERN - 7;
  for (int attempt = 0; attempt < 100; ++attempt) {
    random_letters(letters);
    // Exclusive: never an existing file, nor one a symbolic link points at.
    std::string host = host_name_of(temp_path);
    int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
      int saved = errno;
      close(fd);
      unlink(host.c_str());
      errno = saved;
    }
    return file;
  }
  errno = EEXIST;
  return nullptr;
}

// The two name conversions are pure: no moment for the machine's work.
void dos_name_from_peer(const char* announced, size_t n, char* out, size_t size) {
  dos_copy_fitting(dos_name_of_peer(announced, n), out, size);
}

void dos_name_for_peer(const char* name, char* out, size_t size) {
  const char* names = std::getenv("KORIMENA_NAMES");
  bool utf8 =
      names != nullptr && (strcasecmp(names, "utf8") == 0 || strcasecmp(names, "utf-8") == 0);
  std::string announced = peer_name_of(name, utf8);
  if (utf8) {
    // Whole UTF-8 characters only: the host's name is cut as bytes, never inside a character.
    size_t k = announced.size() < size ? announced.size() : size - 1;
    while (k > 0 && k < announced.size() && (static_cast<uint8_t>(announced[k]) & 0xC0) == 0x80)
      --k;
    std::memcpy(out, announced.data(), k);
    out[k] = 0;
    return;
  }
  dos_copy_fitting(announced, out, size);
}
