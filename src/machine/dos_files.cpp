// Files by name on host files: open, remove, rename (with and without replacing) and the
// hidden temporary file a received file is written under.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "machine/machine.h"
#include "machine/machine_core.h"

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
  return std::fopen(path, mode);
}

int dos_remove(const char* path) {
  the_machine().touch();
  return std::remove(path);
}

int dos_rename(const char* from, const char* to) {
  the_machine().touch();
  return std::rename(from, to);
}

int dos_rename_new(const char* from, const char* to) {
  the_machine().touch();
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
  return rename_new_by_steps(from, to);
}

std::FILE* dos_create_temp(const char* beside, char* temp_path, size_t size) {
  the_machine().touch();
  const char* slash = std::strrchr(beside, '/');
  size_t dir_length = slash == nullptr ? 0 : static_cast<size_t>(slash - beside + 1);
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
    int fd = open(temp_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
      int saved = errno;
      close(fd);
      unlink(temp_path);
      errno = saved;
    }
    return file;
  }
  errno = EEXIST;
  return nullptr;
}
