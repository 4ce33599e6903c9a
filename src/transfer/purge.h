// After a transfer that stopped or failed, what the peer had already sent of the protocol is
// taken off the line and thrown away, and nothing else: the rest of the block in flight, the
// whole units the protocol's framing says follow (further blocks, answers, the peer's cancel
// sequence of CANs and backspaces), for at most PURGE_LIMIT seconds and until the line has
// been quiet PURGE_QUIET. The first byte that cannot continue the protocol is handed back to
// the receive step, which shows and logs it and all after it as usual: the host's prompt and
// messages are never lost. Each protocol gives its framing; ZMODEM's frames fit it as well.
#pragma once

#include <cstdint>

// The length in bytes of the unit `first` opens at a unit boundary (1 for a control byte, a
// whole block for a block's first byte), or 0 when `first` cannot continue the protocol.
using PurgeFraming = int (*)(uint8_t first);

// Whole-second ticks: two are at least one real second of quiet.
constexpr int64_t PURGE_QUIET = 2;
constexpr int64_t PURGE_LIMIT = 5;

// `rest_of_unit`: bytes of the unit in flight still to come when the transfer stopped. The
// bytes thrown away (for the tests).
uint32_t transfer_purge(PurgeFraming framing, uint32_t rest_of_unit);
