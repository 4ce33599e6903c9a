// Preloaded into lrzsz's rb by bench_transfer.py (LD_PRELOAD) to show why rb stalls on a pty:
// it counts rb's flushes of its input and the reads of its line that its timeout alarm ended,
// and with BENCH_FLUSH=drop makes the flushes no-ops. The counts go to the file named by
// BENCH_FLUSH_REPORT when rb exits: "flushes timeouts".
//
// rb flushes both through tcflush() and through ioctl(TCFLSH); glibc's tcflush calls its own
// ioctl inside, so each flush is counted once.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

typedef int (*ioctl_fn)(int, unsigned long, ...);
typedef ssize_t (*read_fn)(int, void*, size_t);

static long flushes, timeouts;

static ioctl_fn real_ioctl(void) {
  static ioctl_fn real;
  if (real == NULL) real = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
  return real;
}

static int flush_queue(int fd, int queue) {
  ++flushes;
  const char* mode = getenv("BENCH_FLUSH");
  if (mode != NULL && strcmp(mode, "drop") == 0) return 0;
  return real_ioctl()(fd, TCFLSH, queue);
}

int tcflush(int fd, int queue) {
  return flush_queue(fd, queue);
}

int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (request == TCFLSH) return flush_queue(fd, (int)(long)arg);
  return real_ioctl()(fd, request, arg);
}

// rb reads its line (standard input) under alarm(): a read that the alarm interrupts is a
// wait that ran out.
ssize_t read(int fd, void* buffer, size_t size) {
  static read_fn real;
  if (real == NULL) real = (read_fn)dlsym(RTLD_NEXT, "read");
  ssize_t n = real(fd, buffer, size);
  if (fd == 0 && n < 0 && errno == EINTR) ++timeouts;
  return n;
}

__attribute__((destructor)) static void report(void) {
  // Only rb reports: a wrapper the library was loaded into as well must not overwrite it.
  const char* path = getenv("BENCH_FLUSH_REPORT");
  if (path == NULL || flushes + timeouts == 0) return;
  FILE* f = fopen(path, "w");
  if (f == NULL) return;
  fprintf(f, "%ld %ld\n", flushes, timeouts);
  fclose(f);
}
