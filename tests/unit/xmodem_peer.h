// XMODEM blocks built independently of the program, and simulated XMODEM peers.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim_peer.h"

namespace xtest {

constexpr char SOH = 0x01, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18;
inline const std::string CANCEL_BURST(8, CAN);

inline std::string xmodem_block(uint8_t number, std::string data) {
  data.resize(128, 0x1A);
  uint8_t sum = 0;
  for (char c : data) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  return std::string{SOH, static_cast<char>(number), static_cast<char>(0xFF - number)} + data +
         static_cast<char>(sum);
}

inline std::vector<std::string> xmodem_blocks(const std::string& file) {
  std::vector<std::string> blocks;
  for (size_t at = 0; at < file.size(); at += 128) {
    blocks.push_back(xmodem_block(static_cast<uint8_t>(blocks.size() + 1), file.substr(at, 128)));
  }
  return blocks;
}

// A sender: each NAK gets the current block again, each ACK the next one, EOT at the end.
// `shape` may change what goes out for a block on a given attempt (counted from 0).
class XmodemSenderPeer : public SimPeer {
 public:
  explicit XmodemSenderPeer(std::vector<std::string> blocks) : blocks_(std::move(blocks)) {}
  std::function<std::string(size_t block, int attempt, const std::string& packet)> shape;
  std::set<size_t> lose_ack_of;  // the first ACK of these blocks goes missing
  bool finished = false;

 protected:
  void hear(uint8_t b) override {
    if (finished) return;
    if (b == ACK) {
      if (next_ == blocks_.size()) {
        finished = true;
        return;
      }
      if (lose_ack_of.erase(next_) == 0) ++next_;
      out();
    } else if (b == NAK) {
      out();
    }
  }

 private:
  void out() {
    if (next_ == blocks_.size()) {
      send(std::string(1, EOT));
      return;
    }
    int attempt = attempts_[next_]++;
    const std::string& packet = blocks_[next_];
    send(shape ? shape(next_, attempt, packet) : packet);
  }
  std::vector<std::string> blocks_;
  size_t next_ = 0;
  std::map<size_t, int> attempts_;
};

// A receiver: collects 132-byte blocks and EOTs; `answer` says what each one gets (default
// ACK); block and EOT attempts are counted from 0.
class XmodemReceiverPeer : public SimPeer {
 public:
  std::vector<std::string> blocks;  // every block as it came, repeats included
  std::string data;                 // the data of the acknowledged blocks
  int eots = 0;
  std::function<std::string(size_t block, int attempt)> answer_block;
  std::function<std::string(int eot)> answer_eot;

 protected:
  void hear(uint8_t b) override {
    if (packet_.empty() && b == EOT) {
      send(answer_eot ? answer_eot(eots) : std::string(1, ACK));
      ++eots;
      return;
    }
    packet_ += static_cast<char>(b);
    if (packet_.size() < 132) return;
    blocks.push_back(packet_);
    int attempt = attempts_[good_]++;
    std::string answer = answer_block ? answer_block(good_, attempt) : std::string(1, ACK);
    if (answer == std::string(1, ACK)) {
      data += packet_.substr(3, 128);
      ++good_;
    }
    packet_.clear();
    send(answer);
  }

 private:
  std::string packet_;
  size_t good_ = 0;
  std::map<size_t, int> attempts_;
};

}  // namespace xtest
