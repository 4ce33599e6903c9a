// YMODEM blocks built independently of the program, and simulated YMODEM peers.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim_peer.h"
#include "transfer/ymodem.h"
#include "transfer_test_support.h"

namespace ytest {

constexpr char SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18;
constexpr char SUB = 0x1A;
inline const std::string CANCEL(6, CAN);

inline uint16_t crc_xmodem(const std::string& data) {
  uint16_t crc = 0;
  for (char ch : data) {
    crc ^= static_cast<uint16_t>(static_cast<uint8_t>(ch) << 8);
    for (int i = 0; i < 8; ++i) {
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

// A whole block; the data is padded with `pad` to 128 (SOH) or 1024 (STX) bytes.
inline std::string block(char first, uint8_t number, std::string data, char pad = SUB) {
  data.resize(first == STX ? 1024 : 128, pad);
  uint16_t crc = crc_xmodem(data);
  return std::string{first, static_cast<char>(number), static_cast<char>(0xFF - number)} + data +
         static_cast<char>(crc >> 8) + static_cast<char>(crc & 0xFF);
}

inline std::string header_block(const std::string& text, char first = SOH) {
  return block(first, 0, text, 0);
}

// The data blocks a sender makes of a file: long blocks while 1024 bytes remain, then short.
inline std::vector<std::string> data_blocks(const std::string& file) {
  std::vector<std::string> out;
  size_t at = 0;
  uint8_t number = 1;
  while (at < file.size()) {
    size_t n = file.size() - at >= 1024 ? 1024 : 128;
    out.push_back(block(n == 1024 ? STX : SOH, number++, file.substr(at, n)));
    at += n;
  }
  return out;
}

// A receiving peer: asks with `request`, collects every block, answers the header with ACK
// and the request again, data blocks with ACK ('C') or nothing ('G'), EOT with ACK. The
// answer hooks replace those answers; NAK as an answer (or 'C' from a CRC-mode receiver)
// means the block is not taken.
class ReceiverPeer : public SimPeer {
 public:
  struct Block {
    char first;
    uint8_t number;
    std::string data;
    bool crc_ok;
  };
  explicit ReceiverPeer(char request = 'C') : request(request) {}
  void start() { send(std::string(1, request)); }

  char request;
  std::vector<Block> blocks;  // as they came, header and repeats included
  std::string header;         // the data of the first block 0
  std::string data;           // the data of the blocks taken, in order
  int eots = 0;
  int strays = 0;  // bytes outside any block
  std::function<std::string(const Block&, int attempt)> answer_header;
  std::function<std::string(const Block&, size_t index, int attempt)> answer_data;
  std::function<std::string(int eot)> answer_eot;

 protected:
  void hear(uint8_t b) override {
    if (packet_.empty()) {
      if (b == EOT) {
        send(answer_eot ? answer_eot(eots) : std::string(1, ACK));
        ++eots;
        return;
      }
      if (b != SOH && b != STX) {
        ++strays;
        return;
      }
    }
    packet_ += static_cast<char>(b);
    size_t size = packet_[0] == STX ? 1029 : 133;
    if (packet_.size() < size) return;
    Block k{packet_[0], static_cast<uint8_t>(packet_[1]), packet_.substr(3, size - 5), false};
    uint16_t crc = crc_xmodem(k.data);
    k.crc_ok = static_cast<uint8_t>(packet_[size - 2]) == (crc >> 8) &&
               static_cast<uint8_t>(packet_[size - 1]) == (crc & 0xFF);
    packet_.clear();
    blocks.push_back(k);
    std::string answer;
    if (!header_taken_) {
      int attempt = header_attempts_++;
      answer = answer_header ? answer_header(k, attempt) : std::string{ACK, request};
      if (!refuses(answer)) {
        header_taken_ = true;
        header = k.data;
      }
    } else {
      int attempt = data_attempts_[taken_]++;
      std::string normal = request == 'G' ? std::string() : std::string(1, ACK);
      answer = answer_data ? answer_data(k, taken_, attempt) : normal;
      if (!refuses(answer)) {
        data += k.data;
        ++taken_;
      }
    }
    send(answer);
  }

 private:
  // A 'C' in place of an answer asks a CRC-mode sender for the block again; to a G-mode one
  // it is the request for the data.
  bool refuses(const std::string& answer) const {
    return !answer.empty() && (answer[0] == NAK || (answer[0] == 'C' && request == 'C'));
  }
  std::string packet_;
  bool header_taken_ = false;
  int header_attempts_ = 0;
  size_t taken_ = 0;
  std::map<size_t, int> data_attempts_;
};

// A sending peer: 'C' gets the header, ACK and 'C' the data blocks one by one, NAK the same
// packet again, the ACK of the last block EOT. `shape` may change a data block on an attempt;
// with `end_batch` the next 'C' after the file gets `end_block`.
class SenderPeer : public SimPeer {
 public:
  SenderPeer(std::string header, std::vector<std::string> blocks)
      : header(std::move(header)), blocks(std::move(blocks)) {}
  std::string header;
  std::vector<std::string> blocks;
  std::function<std::string(size_t block, int attempt, const std::string& packet)> shape;
  std::function<std::string(int attempt, const std::string& packet)> shape_header;
  std::set<size_t> lose_ack_of;  // the first ACK of these blocks goes missing
  std::set<size_t> lose_nak_of;  // and the first NAK of these
  std::set<size_t> drop_ack_of;  // the first ACK of these never arrives: the sender waits
  bool gives_up = false;         // as lrzsz's sb: ten tries of a block, then a cancel
  bool end_batch = false;
  std::string end_block = block(SOH, 0, "", 0);
  bool finished = false;

 protected:
  void hear(uint8_t b) override {
    switch (state_) {
      case WAIT_C_HEADER:
      case WAIT_ACK_HEADER:
        if (b == 'C' || b == NAK) {
          int attempt = header_attempts_++;
          send(shape_header ? shape_header(attempt, header) : header);
          state_ = WAIT_ACK_HEADER;
        } else if (b == ACK && state_ == WAIT_ACK_HEADER) {
          state_ = WAIT_C_DATA;
        }
        return;
      case WAIT_C_DATA:
        if (b == 'C') {
          state_ = DATA;
          out();
        }
        return;
      case DATA:
        if (b == ACK) {
          if (next_ == blocks.size()) {
            state_ = end_batch ? WAIT_C_END : DONE;
            finished = !end_batch;
            return;
          }
          if (drop_ack_of.erase(next_) != 0) return;
          if (lose_ack_of.erase(next_) == 0) ++next_;
          out();
        } else if (b == NAK && lose_nak_of.erase(next_) == 0) {
          out();
        }
        return;
      case WAIT_C_END:
        if (b == 'C') {
          send(end_block);
          state_ = DONE;
          finished = true;
        }
        return;
      case DONE:
        return;
    }
  }

 private:
  void out() {
    if (next_ == blocks.size()) {
      send(std::string(1, EOT));
      return;
    }
    int attempt = attempts_[next_]++;
    if (gives_up && attempt == 10) {
      send(std::string(10, CAN));
      state_ = DONE;
      return;
    }
    send(shape ? shape(next_, attempt, blocks[next_]) : blocks[next_]);
  }
  enum State { WAIT_C_HEADER, WAIT_ACK_HEADER, WAIT_C_DATA, DATA, WAIT_C_END, DONE };
  State state_ = WAIT_C_HEADER;
  int header_attempts_ = 0;
  size_t next_ = 0;
  std::map<size_t, int> attempts_;
};

// What the starter does: header, create, data, close. The data result, or the header's.
class YmodemReceiverTest : public TransferTest {
 protected:
  int16_t receive_into(const std::string& path) {
    int16_t r = ymodem_receive_header();
    if (r != XFER_DONE) return r;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    r = ymodem_receive_file(f);
    std::fclose(f);
    return r;
  }
};

}  // namespace ytest
