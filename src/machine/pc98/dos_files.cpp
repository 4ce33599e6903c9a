// Files by name on host files: open, remove, rename (with and without replacing), the hidden
// temporary file a received file is written under, and the names that cross the line. The
// program's names are converted to the host's here (dos_names.h).
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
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

namespace {

// A temporary file is ".korimena-" and six letters; beside it, the same name with RECORD_SUFFIX
// keeps the name the file is to have. Its writer holds a lock on the file while it lives, so a
// left one is told from one being written: the lock dies with the process however it ends.
constexpr char TEMP_PREFIX[] = ".korimena-";
constexpr size_t TEMP_PREFIX_LENGTH = sizeof TEMP_PREFIX - 1;
constexpr size_t TEMP_LETTERS = 6;
constexpr char RECORD_SUFFIX[] = ".name";

bool is_temp_name(const char* name) {
  if (std::strncmp(name, TEMP_PREFIX, TEMP_PREFIX_LENGTH) != 0) return false;
  const char* letters = name + TEMP_PREFIX_LENGTH;
  for (size_t i = 0; i < TEMP_LETTERS; ++i) {
    char c = letters[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// The final name's last component, as the host names it, into the record beside the file.
void write_record(const std::string& host_temp, const char* final_path) {
  std::string name = host_name_of(final_path + dos_directory_length(final_path));
  std::string record = host_temp + RECORD_SUFFIX;
  int fd = open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;  // without a record a left file is still found, under its own name
  bool whole = write(fd, name.data(), name.size()) == static_cast<ssize_t>(name.size());
  close(fd);
  if (!whole) unlink(record.c_str());
}

}  // namespace

// The temporary name is made in the program's form, beside the program's name, so the
// program can hand it back for the rename.
std::FILE* dos_create_temp(const char* final_path, char* temp_path, size_t size) {
  the_machine().touch();
  size_t dir_length = dos_directory_length(final_path);
  static const char PATTERN[] = ".korimena-XXXXXX";
  if (dir_length + sizeof PATTERN > size) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  std::memcpy(temp_path, final_path, dir_length);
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
    flock(fd, LOCK_EX | LOCK_NB);
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
      int saved = errno;
      close(fd);
      unlink(host.c_str());
      errno = saved;
      return nullptr;
    }
    write_record(host, final_path);
    return file;
  }
  errno = EEXIST;
  return nullptr;
}

void dos_forget_temp(const char* temp_path) {
  the_machine().touch();
  std::string record = host_name_of(temp_path) + RECORD_SUFFIX;
  unlink(record.c_str());
}

int dos_find_left_temp(char* temp_path, size_t size, char* final_name, size_t name_size) {
  the_machine().touch();
  DIR* dir = opendir(".");
  if (dir == nullptr) return -1;
  int found = -1;
  while (struct dirent* e = readdir(dir)) {
    const char* name = e->d_name;
    if (!is_temp_name(name)) continue;
    size_t length = std::strlen(name);
    if (length == TEMP_PREFIX_LENGTH + TEMP_LETTERS + sizeof RECORD_SUFFIX - 1 &&
        std::strcmp(name + TEMP_PREFIX_LENGTH + TEMP_LETTERS, RECORD_SUFFIX) == 0) {
      // A record whose file is gone (named just before the record went) is of no use.
      std::string file(name, TEMP_PREFIX_LENGTH + TEMP_LETTERS);
      if (access(file.c_str(), F_OK) != 0 && errno == ENOENT) unlink(name);
      continue;
    }
    if (length != TEMP_PREFIX_LENGTH + TEMP_LETTERS) continue;
    int fd = open(name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    // A running program holds its file: not left.
    bool left = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    if (!left) continue;
    std::string record;
    int rfd = open((std::string(name) + RECORD_SUFFIX).c_str(), O_RDONLY | O_CLOEXEC);
    if (rfd >= 0) {
      char buffer[1024];
      ssize_t n = read(rfd, buffer, sizeof buffer);
      if (n > 0) record.assign(buffer, static_cast<size_t>(n));
      close(rfd);
    }
    // A record that names no bare file is not followed.
    if (record.find('/') != std::string::npos || record == "." || record == "..") record.clear();
    dos_copy_fitting(dos_name_of(name, length), temp_path, size);
    dos_copy_fitting(dos_name_of(record.data(), record.size()), final_name, name_size);
    found = 0;
    break;
  }
  closedir(dir);
  return found;
}

namespace {

// The length of the UTF-8 character (or lone byte) that starts at p[i].
size_t host_character_length(const std::string& s, size_t i) {
  uint8_t b = static_cast<uint8_t>(s[i]);
  size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

// The longest start of `s` of at most `room` bytes that ends between characters.
size_t host_fitting_length(const std::string& s, size_t room) {
  size_t i = 0;
  while (i < s.size()) {
    size_t n = host_character_length(s, i);
    if (i + n > room) break;
    i += n;
  }
  return i;
}

// The longest extension kept whole when a name is shortened; a longer one is cut with it.
constexpr size_t KEPT_EXTENSION = 32;

}  // namespace

bool dos_fit_name(char* path, size_t size, size_t extra) {
  the_machine().touch();
  size_t dir_length = dos_directory_length(path);
  std::string host_dir = host_name_of(std::string(path, dir_length).c_str());
  std::string last = host_name_of(path + dir_length);
  long limit = pathconf(host_dir.empty() ? "." : host_dir.c_str(), _PC_NAME_MAX);
  if (limit <= 0) limit = 255;
  if (last.size() + extra <= static_cast<size_t>(limit)) return false;
  size_t room = static_cast<size_t>(limit) > extra ? static_cast<size_t>(limit) - extra : 1;
  size_t dot = last.rfind('.');
  std::string extension;
  if (dot != std::string::npos && dot > 0 && last.size() - dot <= KEPT_EXTENSION &&
      last.size() - dot < room) {
    extension = last.substr(dot);
    last.resize(dot);
  }
  last.resize(host_fitting_length(last, room - extension.size()));
  last += extension;
  std::string shortened = std::string(path, dir_length) + dos_name_of(last.data(), last.size());
  dos_copy_fitting(shortened, path, size);
  return true;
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
