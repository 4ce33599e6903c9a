#include "machine/pc98/line_link.h"

#include <poll.h>

#include <chrono>

#include "machine/messages/messages.h"

LineLink::~LineLink() {
  close();
}

bool LineLink::open() {
  if (wire_) return true;
  std::string why;
  wire_ = machine_.open_line_wire(line_, &why);
  if (!wire_) {
    open_failed_ = true;
    tell(HOST_FORMAT("回線%d: %s", line_, why.c_str()));
    return false;
  }
  connection_ = wire_->connection();
  up_ = !wire_->lost();
  if (!up_) {
    // A device that is not there yet: the program's open succeeds, the line waits for it.
    lost_seen_ = true;
    gone_ = wire_->gone();
    std::string reason = wire_->lost_reason();
    tell(reason.empty() ? HOST_FORMAT("回線%d: 接続が切れました", line_)
                        : HOST_FORMAT("回線%d: %s", line_, reason.c_str()),
         LineEventKind::LOST);
  }
  return true;
}

LineCondition LineLink::condition() const {
  if (open_failed_) return LineCondition::FAILED;
  if (!wire_) return LineCondition::UNUSED;
  if (gone_) return LineCondition::GONE;
  return up_ ? LineCondition::CONNECTED : LineCondition::LOST;
}

size_t LineLink::read(uint8_t* buffer, size_t n) {
  if (!up_) return 0;
  size_t got = wire_->read(buffer, n);
  if (got == 0) look();
  return got;
}

size_t LineLink::write(const uint8_t* bytes, size_t n) {
  if (!up_) return 0;
  size_t done = wire_->write(bytes, n);
  if (done == 0) look();
  return done;
}

void LineLink::check(bool holding_received) {
  if (!wire_) return;
  wire_->tend();
  look();
  tell_pending(holding_received);
}

void LineLink::tell_pending(bool holding_received) {
  if (wire_ && !holding_received) tell_loss();
}

// Follows the wire's state: a new connection, a loss, the end for good.
void LineLink::look() {
  bool lost = wire_->lost();
  uint32_t connection = wire_->connection();
  if (connection != connection_) {
    // A loss and a return between two looks is still a loss.
    if (!lost_seen_ && connection_ != 0) loss_to_tell_ = true;
    tell_loss();
    bool first = connection_ == 0;
    connection_ = connection;
    lost_seen_ = false;
    if (!lost) {
      std::string peer = wire_->peer();
      if (peer.empty()) {
        tell(first ? HOST_FORMAT("回線%d: 接続しました", line_)
                   : HOST_FORMAT("回線%d: 再び接続しました", line_),
             LineEventKind::BACK);
      } else {
        tell(first ? HOST_FORMAT("回線%d: 接続しました (%s)", line_, peer.c_str())
                   : HOST_FORMAT("回線%d: 再び接続しました (%s)", line_, peer.c_str()),
             LineEventKind::BACK);
      }
      up_ = true;
      apply_settings();
    }
  }
  if (lost && !lost_seen_) {
    lost_seen_ = true;
    up_ = false;
    gone_ = wire_->gone();
    loss_to_tell_ = true;
  }
}

void LineLink::tell(const std::string& text, LineEventKind kind) {
  machine_.post_notice(text.c_str());
  if (kind != LineEventKind::NONE) {
    machine_.post_line_event(line_, kind == LineEventKind::LOST, text.c_str());
  }
}

// With the reason as it is when told (an exit status comes a moment after the output ends).
void LineLink::tell_loss() {
  if (!loss_to_tell_) return;
  loss_to_tell_ = false;
  std::string reason = wire_->lost() ? wire_->lost_reason() : "";
  tell(reason.empty() ? HOST_FORMAT("回線%d: 接続が切れました", line_)
                      : HOST_FORMAT("回線%d: 接続が切れました (%s)", line_, reason.c_str()),
       LineEventKind::LOST);
}

void LineLink::apply_settings() {
  if (format_set_) wire_->set_format_8n1();
  if (speed_ > 0) wire_->set_speed(speed_);
  if (lines_set_) wire_->set_modem_lines(dtr_, rts_);
  if (break_set_) wire_->set_break(break_);
}

void LineLink::set_speed(long bits_per_second) {
  speed_ = bits_per_second;
  if (up_) wire_->set_speed(bits_per_second);
}

void LineLink::set_format_8n1() {
  format_set_ = true;
  if (up_) wire_->set_format_8n1();
}

// Each change reaches the wire once.
void LineLink::set_modem_lines(bool dtr, bool rts) {
  if (lines_set_ && dtr == dtr_ && rts == rts_) return;
  lines_set_ = true;
  dtr_ = dtr;
  rts_ = rts;
  if (up_) wire_->set_modem_lines(dtr, rts);
}

void LineLink::set_break(bool on) {
  if (break_set_ && on == break_) return;
  break_set_ = true;
  break_ = on;
  if (up_) wire_->set_break(on);
}

bool LineLink::cts() {
  return !up_ || wire_->cts();
}

void LineLink::poll_interest(bool read, bool write, std::vector<PollInterest>* out) const {
  if (!wire_ || gone_) return;
  int fd = wire_->fd();
  if (fd < 0) return;
  if (!up_) {
    out->push_back({fd, true, true});
    return;
  }
  // What the wire holds itself goes as soon as there is room (tend() at the next pump).
  write = write || wire_->output_held();
  if (read || write) out->push_back({fd, read, write});
}

int LineLink::wake_ms() const {
  if (!wire_ || up_ || gone_) return -1;
  return wire_->next_tend_ms();
}

void LineLink::close(const QueueFlush& flush_queue) {
  if (!wire_) return;
  // Without a connection ever (a listener nobody came to) there is no one to drain to.
  if (up_ && wire_->connection() > 0) drain(flush_queue);
  wire_.reset();
  up_ = false;
  loss_to_tell_ = false;
}

// What the program sent must not die with the process: out of our queue, then out of the
// host's, while the peer keeps taking it.
void LineLink::drain(const QueueFlush& flush_queue) {
  using Clock = std::chrono::steady_clock;
  size_t ours = flush_queue ? flush_queue() : 0;
  size_t left = ours + wire_->unsent();
  auto start = Clock::now();
  auto progress = start;
  while (left > 0) {
    if (!up_ || wire_->lost()) return;
    wire_->tend();  // what the wire holds itself
    size_t now_left = ours + wire_->unsent();
    auto now = Clock::now();
    if (now_left < left) progress = now;
    left = now_left;
    if (left == 0 || wire_->fd() < 0) return;  // a memory wire has no far end to wait for
    if (now - start >= std::chrono::milliseconds(DRAIN_LIMIT_MS) ||
        now - progress >= std::chrono::milliseconds(DRAIN_STALL_MS)) {
      return;
    }
    // Room for more of our queue wakes the poll; the host's own queue is looked at anew.
    bool held = ours > 0 || wire_->output_held();
    pollfd p{wire_->fd(), static_cast<short>(held ? POLLOUT : 0), 0};
    if (poll(&p, 1, held ? 100 : 10) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return;
    if (flush_queue) ours = flush_queue();
  }
}
