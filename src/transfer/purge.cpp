// Reading away what the peer had sent of a protocol after a stop (purge.h).
#include "transfer/purge.h"

#include "line/line.h"
#include "line/receive_step.h"
#include "machine/machine.h"
#include "transfer/progress.h"
#include "transfer/transfer.h"

uint32_t transfer_purge(PurgeFraming framing, uint32_t rest_of_unit) {
  // Nothing more can come, or the program is to end at once.
  if (line_lost() || program_end_requested()) return 0;
  uint32_t thrown = 0;
  uint32_t rest = rest_of_unit;
  int64_t start = dos_clock();
  int64_t last = start;
  progress_wait(ProgressWait::PURGE, PURGE_LIMIT);
  for (;;) {
    uint8_t c = static_cast<uint8_t>(line_receive_byte());
    if (line_rx_pending()) {
      last = dos_clock();
      if (last - start >= PURGE_LIMIT) {
        session_hand_back(c);
        break;
      }
      if (rest == 0) {
        int unit = framing(c);
        if (unit == 0) {
          session_hand_back(c);
          break;
        }
        rest = static_cast<uint32_t>(unit);
      }
      --rest;
      ++thrown;
      continue;
    }
    int64_t now = dos_clock();
    // Keys typed meanwhile are left for the session.
    if (now - last >= PURGE_QUIET || now - start >= PURGE_LIMIT || program_end_requested()) break;
    progress_tick();
  }
  progress_wait_over();
  return thrown;
}
