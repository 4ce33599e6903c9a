#include "sim_peer.h"

SimPeer::~SimPeer() {
  detach();
}

void SimPeer::attach(MemoryLine& line) {
  line_ = &line;
  line.on_sent = [this](MemoryLine&, const std::string& run) {
    int64_t t = now();
    for (char c : run) {
      heard += c;
      heard_at.push_back(t);
      hear(static_cast<uint8_t>(c));
    }
  };
  line.on_idle = [this](MemoryLine&, int64_t t) {
    release_due(t);
    tick(t);
  };
}

void SimPeer::detach() {
  if (line_ == nullptr) return;
  line_->on_sent = nullptr;
  line_->on_idle = nullptr;
  line_ = nullptr;
}

void SimPeer::send(const std::string& bytes) {
  if (line_ != nullptr) line_->feed(bytes);
}

void SimPeer::send_byte(uint8_t byte) {
  if (line_ != nullptr) line_->feed_byte(byte);
}

void SimPeer::send_at(int64_t at, const std::string& bytes) {
  if (at <= now()) {
    send(bytes);
    return;
  }
  scheduled_.emplace(at, bytes);
}

int64_t SimPeer::now() const {
  return the_machine().now_seconds();
}

void SimPeer::release_due(int64_t t) {
  while (!scheduled_.empty() && scheduled_.begin()->first <= t) {
    send(scheduled_.begin()->second);
    scheduled_.erase(scheduled_.begin());
  }
}

void ScriptedPeer::hear(uint8_t) {
  while (next_ < steps_.size()) {
    const Step& s = steps_[next_];
    size_t at = heard.find(s.after, from_);
    if (at == std::string::npos) return;
    from_ = at + s.after.size();
    ++next_;
    send_at(now() + s.delay, s.answer);
  }
}
