#include "zmodem_wire_scan.h"

#include <memory>

namespace {

// Feeds `wire` from `from` to a fresh reader until its first event, then calls `more` for each
// later event while it returns true.
template <class More>
void read_from(const std::string& wire, size_t from, ZmodemReader* r, More more) {
  zmodem_reader_reset(r);
  bool first = true;
  for (size_t i = from; i < wire.size(); ++i) {
    ZmodemEvent e = zmodem_reader_take(r, static_cast<uint8_t>(wire[i]));
    if (e == ZEV_NONE) continue;
    if (!more(e, first)) return;
    first = false;
  }
}

bool starts_scan(const std::string& wire, size_t i) {
  // A '*' after another is covered by the scan from the first.
  return wire[i] == ZPAD && (i == 0 || wire[i - 1] != ZPAD);
}

}  // namespace

std::vector<ZmodemHeader> zmodem_headers_on(const std::string& wire) {
  static auto r = std::make_unique<ZmodemReader>();
  std::vector<ZmodemHeader> out;
  for (size_t i = 0; i < wire.size(); ++i) {
    if (!starts_scan(wire, i)) continue;
    read_from(wire, i, r.get(), [&](ZmodemEvent e, bool) {
      if (e == ZEV_HEADER) out.push_back(r->header);
      return false;
    });
  }
  return out;
}

std::vector<ZmodemRun> zmodem_runs_on(const std::string& wire) {
  static auto r = std::make_unique<ZmodemReader>();
  std::vector<ZmodemRun> out;
  for (size_t i = 0; i < wire.size(); ++i) {
    if (!starts_scan(wire, i)) continue;
    ZmodemRun run{0, {}};
    bool found = false;
    read_from(wire, i, r.get(), [&](ZmodemEvent e, bool first) {
      if (first) {
        found = e == ZEV_HEADER && r->header.type == ZDATA;
        run.position = zmodem_position(r->header);
        return found;
      }
      if (e != ZEV_DATA) return false;
      run.data.append(reinterpret_cast<const char*>(r->data), r->data_length);
      return r->frame_end == ZCRCG || r->frame_end == ZCRCQ;
    });
    if (found) out.push_back(std::move(run));
  }
  return out;
}

bool zmodem_runs_carry(const std::vector<ZmodemRun>& runs, uint32_t at, char b) {
  for (const ZmodemRun& run : runs) {
    if (at >= run.position && at - run.position < run.data.size() &&
        run.data[at - run.position] == b) {
      return true;
    }
  }
  return false;
}
