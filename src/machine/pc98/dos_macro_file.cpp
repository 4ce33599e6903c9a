// Macro files: a UTF-8 file read as its Shift-JIS form, and the DOS text stream's line reader.
// A FIFO or a device is read as it comes, and every wait for it (for a FIFO's writer, for its
// next bytes) is one that a shutdown signal ends.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "machine/machine.h"
#include "machine/pc98/dos_names.h"
#include "machine/pc98/machine_core.h"
#include "machine/pc98/signal_wait.h"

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

// Waits until `fd` has bytes or its end; false when a shutdown signal came first.
bool wait_readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll_until_signal(&p, 1, -1) >= 0;
}

// The stream's next byte as getc gives it, waiting for a FIFO or a device that has none yet;
// EOF at its end, and when a shutdown signal ends the wait (the shutdown runs).
int next_byte(std::FILE* stream) {
  for (;;) {
    int c = std::getc(stream);
    if (c != EOF || !std::ferror(stream) || (errno != EAGAIN && errno != EWOULDBLOCK)) return c;
    std::clearerr(stream);
    if (!wait_readable(fileno(stream))) {
      run_shutdown_now();
      return EOF;
    }
  }
}

}  // namespace

std::FILE* dos_open_macro(const char* path) {
  the_machine().touch();
  std::string host = host_name_of(path);
  // Without waiting: the open of a FIFO would block until a writer comes, beyond any signal.
  int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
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
  // A device or a pipe is read as it comes, as the PC-98 would. A FIFO reads as ended until
  // its writer has come, so that is waited for first.
  if (!S_ISREG(st.st_mode)) {
    if (S_ISFIFO(st.st_mode) && !wait_readable(fd)) {
      close(fd);
      run_shutdown_now();
      errno = EINTR;
      return nullptr;
    }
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
    int c = next_byte(stream);
    if (c == EOF) break;
    if (c == DOS_TEXT_END) {
      // Left in place: every later read at this point sees the end of the file as well.
      std::ungetc(c, stream);
      break;
    }
    if (c == '\r') {
      int next = next_byte(stream);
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
