// Speeds without a Bxxx constant, set through termios2 and BOTHER. Kept apart because
// <asm/termbits.h> and <termios.h> cannot share a translation unit.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "machine/host/wires/wire_fd.h"

bool set_custom_speed(int fd, long bits_per_second) {
#if defined(TCGETS2) && defined(BOTHER)
  struct termios2 t;
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = static_cast<speed_t>(bits_per_second);
  t.c_ospeed = static_cast<speed_t>(bits_per_second);
  return ioctl(fd, TCSETS2, &t) == 0;
#else
  (void)fd;
  (void)bits_per_second;
  return false;
#endif
}
