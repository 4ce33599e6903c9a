// Macro files: a UTF-8 file read as its Shift-JIS form, and the DOS text stream's line reader.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "machine/machine.h"
#include "machine/pc98/dos_names.h"
#include "machine/pc98/machine_core.h"

namespace {

// Ctrl-Z: a DOS text file ends there, whatever follows it.
constexpr int DOS_TEXT_END = 0x1A;

constexpr char BYTE_ORDER_MARK[] = "\xEF\xBB\xBF";

bool read_whole(int fd, std::string* out) {
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out->append(buffer, static_cast<size_t>(n));
  }
}

// A stream that reads `text` from its start, with real positions: an anonymous file.
std::FILE* stream_of(const std::string& text) {
  int fd = memfd_create("korimena-macro", MFD_CLOEXEC);
  std::FILE* stream = fd >= 0 ? fdopen(fd, "w+b") : std::tmpfile();
  if (stream == nullptr) {
    if (fd >= 0) close(fd);
    return nullptr;
  }
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() ||
      std::fseek(stream, 0, SEEK_SET) != 0) {
    std::fclose(stream);
    return nullptr;
  }
  return stream;
}

}  // namespace

std::FILE* dos_open_macro(const char* path) {
  the_machine().touch();
  std::string host = host_name_of(path);
  int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return nullptr;
  }
  if (S_ISDIR(st.st_mode)) {
    close(fd);
    errno = EISDIR;
    return nullptr;
  }
  // A device or a pipe is read as it comes, as the PC-98 would.
  if (!S_ISREG(st.st_mode)) {
    std::FILE* stream = fdopen(fd, "rb");
    if (stream == nullptr) close(fd);
    return stream;
  }
  std::string text;
  if (!read_whole(fd, &text)) {
    int saved = errno;
    close(fd);
    errno = saved;
    return nullptr;
  }
  if (!is_utf8_beyond_ascii(text.data(), text.size())) {
    // Shift-JIS, as on the PC-98: the file itself, from its start.
    if (lseek(fd, 0, SEEK_SET) == 0) {
      std::FILE* stream = fdopen(fd, "rb");
      if (stream != nullptr) return stream;
    }
    close(fd);
    return stream_of(text);
  }
  close(fd);
  size_t skip = text.compare(0, 3, BYTE_ORDER_MARK) == 0 ? 3 : 0;
  return stream_of(dos_text_of_utf8(text.data() + skip, text.size() - skip));
}

char* dos_read_macro_line(char* buffer, int size, std::FILE* stream) {
  the_machine().touch();
  if (stream == nullptr || size < 2) return nullptr;
  // A GOTO searching a long file is busy, not idle: no wait for the clock between its lines.
  the_machine().busy_step();
  int n = 0;
  while (n < size - 1) {
    int c = std::getc(stream);
    if (c == EOF) break;
    if (c == DOS_TEXT_END) {
      // Left in place: every later read at this point sees the end of the file as well.
      std::ungetc(c, stream);
      break;
    }
    if (c == '\r') {
      int next = std::getc(stream);
      if (next == '\n') {
        c = '\n';
      } else if (next != EOF) {
        std::ungetc(next, stream);
      }
    }
    buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  if (n == 0) return nullptr;
  buffer[n] = 0;
  return buffer;
}
