// The purge after a stopped transfer on arbitrary wire bytes: [framing] [rest low] [rest high]
// and then wire records (fuzz_machine.h); the framing is one of each protocol's, for a peer
// that sends or one that receives.
//
// Checked: the purge ends within its limit; what it threw away is the rest of the unit in
// flight and then whole units its framing names, nothing else; and nothing is lost or moved:
// the bytes thrown away and then those the session shows (the byte handed back first) are
// every byte the far end sent, in order.
#include <cstdint>
#include <string>

#include "fuzz_machine.h"
#include "line/line.h"
#include "line/receive_step.h"
#include "transfer/purge.h"
#include "transfer/tadro.h"
#include "transfer/xmodem.h"
#include "transfer/ymodem.h"

namespace {

constexpr int64_t BOUND_SECONDS = 1000;
constexpr long BOUND_TOUCHES = 5000000;
constexpr uint32_t REST_LIMIT = 2048;
// A wait with nothing to deliver moves this machine's clock up to 8 seconds at once.
constexpr int64_t CLOCK_STEP = 8;

const PurgeFraming FRAMINGS[] = {ymodem_sender_framing, ymodem_receiver_framing,
                                 xmodem_sender_framing, xmodem_receiver_framing,
                                 tadro_sender_framing,  tadro_receiver_framing};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  PurgeFraming framing = FRAMINGS[data[0] % (sizeof FRAMINGS / sizeof FRAMINGS[0])];
  uint32_t rest = (data[1] | data[2] << 8) % REST_LIMIT;
  FuzzMachine& machine = FuzzMachine::start_run(wire_records(data + 3, size - 3), BOUND_SECONDS,
                                                BOUND_TOUCHES, Overrun::FINDING);
  FuzzProgram program(machine);
  program.run([&] {
    int64_t start = machine.now_seconds();
    uint32_t thrown = transfer_purge(framing, rest);
    int64_t took = machine.now_seconds() - start;
    fuzz_trace("purge: %u bytes thrown away in %lld s\n", thrown, static_cast<long long>(took));
    if (took > PURGE_LIMIT + CLOCK_STEP) fuzz_finding("the purge outlasts its limit");
    std::string shown;
    for (;;) {
      // All had come before a step that found nothing: the line is empty.
      bool all_came = machine.nothing_more_comes_unasked();
      if (session_receive_step(&received_char) != 0) {
        shown.push_back(static_cast<char>(received_char));
      } else if (all_came) {
        break;
      }
    }
    const std::string& sent = machine.delivered;
    fuzz_trace("purge: shown %zu of %zu bytes that came\n", shown.size(), sent.size());
    if (thrown > sent.size()) fuzz_finding("more thrown away than came");
    if (sent.compare(thrown, std::string::npos, shown) != 0) {
      fuzz_finding("what the session shows is not the rest of what came");
    }
    uint32_t left = rest;
    for (uint32_t i = 0; i < thrown; ++i) {
      if (left == 0) {
        int unit = framing(static_cast<uint8_t>(sent[i]));
        if (unit <= 0) fuzz_finding("a byte of no unit of the protocol was thrown away");
        left = static_cast<uint32_t>(unit);
      }
      --left;
    }
  });
  return 0;
}
