// The one owner of a line's wire, for the built-in port's model (line 0) and TOVBIOS's
// channels (1 to 32) alike. It opens the wire and follows its life cycle (wire.h):
// connected, lost, connected again, or gone for good, each change told once as a host notice
// in the user's language ("回線1: 接続が切れました (…)", "line 1: connected again (PEER)"). It
// applies the line's settings again to each new connection, and at close drains what the program
// sent, within bounds, before the wire goes.
//
// While lost, the line is an unplugged one: nothing arrives, what is sent is dropped, and the
// idle wait sleeps on what the wire says to watch, until the wire's next look.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/pc98/machine_core.h"
#include "machine/pc98/wire.h"

class LineLink {
 public:
  LineLink(Machine& machine, int line) : machine_(machine), line_(line) {}
  ~LineLink();
  LineLink(const LineLink&) = delete;
  LineLink& operator=(const LineLink&) = delete;

  // Opens the line's wire; false when it cannot be opened (the reason is told).
  bool open();
  bool is_open() const { return wire_ != nullptr; }
  // Bytes may move: open and not lost. One flag, for the per-byte paths.
  bool up() const { return up_; }
  bool gone() const { return gone_; }
  LineCondition condition() const;

  // The wire is a descriptor that the idle wait's poll() watches.
  bool polled() const { return wire_ && wire_->fd() >= 0; }

  // Never block; nothing moves while the line is not up.
  size_t read(uint8_t* buffer, size_t n);
  size_t write(const uint8_t* bytes, size_t n);
  // Writes the front of `queue` (a ByteRing), as much as the wire takes now.
  template <class Ring>
  void write_from(Ring& queue) {
    // At most two pieces: the second when the queue wraps.
    for (int piece = 0; piece < 2 && !queue.empty(); ++piece) {
      size_t span;
      const uint8_t* bytes = queue.front_span(&span);
      size_t n = write(bytes, span);
      queue.drop_front(n);
      if (n < span) return;
    }
    // Empty, it starts again at its beginning: the next run goes out in one piece.
    if (queue.empty()) queue.clear();
  }

  // Gives a lost wire its chance to come back and tells what changed. A loss is told only
  // once `holding_received` is false: the text received before it is shown first.
  void check(bool holding_received);
  // Tells a loss seen but not told yet, once nothing received before it is held.
  void tell_pending(bool holding_received);

  // Remembered, and applied to every new connection.
  void set_speed(long bits_per_second);
  void set_format_8n1();
  void set_modem_lines(bool dtr, bool rts);
  void set_break(bool on);
  bool cts();

  // For the idle wait: while up, the wire's descriptor for the directions asked; while lost,
  // what the wire watches for its return.
  void poll_interest(bool read, bool write, std::vector<PollInterest>* out) const;
  // Milliseconds until the wire's next look, or -1.
  int wake_ms() const;

  // Drains the owner's queue and the host's own output queue into the peer, for at most
  // DRAIN_LIMIT_MS, or DRAIN_STALL_MS once the peer takes nothing more; then closes.
  // `flush_queue` writes what it can of the owner's queue and returns what is left in it.
  using QueueFlush = std::function<size_t()>;
  void close(const QueueFlush& flush_queue = nullptr);

  static constexpr int DRAIN_LIMIT_MS = 10000;
  static constexpr int DRAIN_STALL_MS = 2000;

 private:
  void look();
  // What a notice tells of the line, for the program's record of the session.
  enum class LineEventKind : uint8_t { NONE, LOST, BACK };
  void tell(const std::string& text, LineEventKind kind = LineEventKind::NONE);
  void tell_loss();
  void apply_settings();
  void drain(const QueueFlush& flush_queue);

  Machine& machine_;
  int line_;
  std::unique_ptr<Wire> wire_;
  bool open_failed_ = false;
  bool up_ = false;
  bool gone_ = false;
  bool lost_seen_ = false;  // the present loss has been noted
  uint32_t connection_ = 0;
  bool loss_to_tell_ = false;  // told once the text received before it is shown

  // The program's settings, for each new connection.
  long speed_ = 0;
  bool format_set_ = false;
  bool lines_set_ = false, dtr_ = false, rts_ = false;
  bool break_set_ = false, break_ = false;
};
