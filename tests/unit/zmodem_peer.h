// Simulated ZMODEM peers for the program on the fake machine: a sender that plays lrzsz's sz
// and a receiver that plays its rz. They send frames built by zmodem_wire.h and read what the
// program sends with the program's frame reader (tested on its own in zmodem_frame_test.cpp).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim_peer.h"
#include "transfer/zmodem_frame.h"
#include "zmodem_wire.h"

namespace ztest {

inline std::string cancel_sequence() {
  return std::string(8, '\x18') + std::string(8, '\x08');
}

// Reads the program's bytes as frames.
class FramePeer : public SimPeer {
 public:
  FramePeer() : reader_(std::make_unique<ZmodemReader>()) { zmodem_reader_reset(reader_.get()); }

 protected:
  void hear(uint8_t b) override {
    ZmodemEvent e = zmodem_reader_take(reader_.get(), b);
    if (e != ZEV_NONE) event(e, *reader_);
  }
  virtual void event(ZmodemEvent e, const ZmodemReader& r) = 0;
  void look_for_header() { zmodem_reader_reset(reader_.get()); }

 private:
  std::unique_ptr<ZmodemReader> reader_;
};

// A sender: offers its files one by one on the program's ZRINIT, streams each from the
// position asked, ends the batch with ZFIN and "OO".
class SenderPeer : public FramePeer {
 public:
  struct File {
    File(std::string name, std::string data, std::string fields = "", uint8_t conversion = ZCBIN,
         uint8_t management = 0)
        : name(std::move(name)),
          data(std::move(data)),
          fields(std::move(fields)),
          conversion(conversion),
          management(management) {}
    std::string name;
    std::string data;
    std::string fields;  // after the name; by default length, a time and a mode
    uint8_t conversion;
    uint8_t management;
  };
  explicit SenderPeer(std::vector<File> files) : files(std::move(files)) {}

  std::vector<File> files;
  bool crc32 = true;             // when the receiver offers it
  bool escape_controls = false;  // as sz -e: ZSINIT first, every control byte escaped
  size_t subpacket = 1024;
  char end = zwire::ZCRCG;  // of every subpacket but a file's last
  // May change the wire bytes of a subpacket (the data from `at`) on its `attempt`-th sending.
  std::function<std::string(uint32_t at, int attempt, const std::string& bytes)> shape;
  // When set, the first run of data stops after this many subpackets, as if cut off.
  int stop_after = -1;
  // Runs of data it makes at most (-1: no limit); after them it falls silent.
  int runs = -1;
  int damaged_header_run = -1;  // the run (from 0) whose ZDATA header goes out damaged
  // Of the program's requests, how many next reach it damaged; it answers each with ZNAK,
  // as sz answers a header it cannot make out.
  int garbled_requests = 0;
  std::string over_and_out = "OO";  // its answer to the program's ZFIN

  std::vector<uint32_t> asked;  // the positions of the program's ZRPOS, in order
  std::vector<int64_t> asked_when;
  std::vector<uint32_t> acks;  // of its ZACK
  std::vector<uint32_t> crc_asked;
  std::string answer_crc;  // when set, its answer to a CRC question instead of the CRC
  int offers = 0;          // ZRINIT heard
  bool finished = false;

  std::string file_info(const File& f) const {
    std::string fields =
        f.fields.empty() ? std::to_string(f.data.size()) + " 14371234567 100644" : f.fields;
    return f.name + '\0' + fields + '\0';
  }

 protected:
  void event(ZmodemEvent e, const ZmodemReader& r) override {
    if (e != ZEV_HEADER) return;
    uint32_t at = zmodem_position(r.header);
    switch (r.header.type) {
      case ZRINIT:
        ++offers;
        offered_crc32_ = (r.header.b[ZF0] & CANFC32) != 0;
        if (state_ == START && escape_controls) {
          send(zwire::hex_header(ZSINIT, zwire::flags(TESCCTL)) +
               zwire::subpacket(std::string(1, '\0'), zwire::ZCRCW, false, true));
          state_ = SINIT;
        } else if (state_ == START) {
          offer_next();
        } else if (state_ == AT_EOF) {
          ++file_;
          offer_next();
        }
        return;
      case ZACK:
        acks.push_back(at);
        if (state_ == SINIT) {
          offer_next();
        } else if (state_ == WAIT_ACK && runs != 0) {
          stream(at);
        }
        return;
      case ZRPOS:
        if (garbled_requests > 0) {
          --garbled_requests;
          send(header(ZNAK, at));
          return;
        }
        asked.push_back(at);
        asked_when.push_back(now());
        if (runs != 0) stream(at);
        return;
      case ZSKIP:
        ++file_;
        offer_next();
        return;
      case ZCRC: {
        crc_asked.push_back(at);
        if (!answer_crc.empty()) {
          send(answer_crc);
          return;
        }
        const std::string& d = files[file_].data;
        uint32_t n = at == 0 || at > d.size() ? static_cast<uint32_t>(d.size()) : at;
        send(header(ZCRC, zwire::crc32(d.substr(0, n))));
        return;
      }
      case ZFIN:
        send(over_and_out);
        finished = true;
        state_ = DONE;
        return;
      default:
        return;
    }
  }

 private:
  enum State { START, SINIT, OFFERED, STREAM, WAIT_ACK, AT_EOF, DONE };

  bool use_crc32() const { return crc32 && offered_crc32_; }
  std::string header(uint8_t type, uint32_t four) const {
    return zwire::binary_header(type, four, use_crc32(), escape_controls);
  }
  std::string sub(const std::string& data, char end_byte) const {
    return zwire::subpacket(data, end_byte, use_crc32(), escape_controls);
  }

  void offer_next() {
    if (file_ >= files.size()) {
      send(zwire::hex_header(ZFIN, 0));
      state_ = DONE;
      return;
    }
    const File& f = files[file_];
    send(header(ZFILE, zwire::flags(f.conversion, f.management)) + sub(file_info(f), zwire::ZCRCW));
    state_ = OFFERED;
  }

  void stream(uint32_t from) {
    if (runs > 0) --runs;
    const std::string& d = files[file_].data;
    if (from > d.size()) from = static_cast<uint32_t>(d.size());
    std::string out = header(ZDATA, from);
    if (runs_made_++ == damaged_header_run) out[out.size() - 1] ^= 0x01;
    state_ = STREAM;
    for (int count = 0;; ++count) {
      if (count == stop_after) {
        stop_after = -1;
        send(out);
        return;
      }
      size_t n = std::min(subpacket, d.size() - from);
      bool last = from + n >= d.size();
      char e = last ? zwire::ZCRCE : end;
      std::string bytes = sub(d.substr(from, n), e);
      int attempt = attempts_[from]++;
      if (shape) bytes = shape(from, attempt, bytes);
      out += bytes;
      from += static_cast<uint32_t>(n);
      if (last) break;
      if (e == zwire::ZCRCW) {
        send(out);
        state_ = WAIT_ACK;
        return;
      }
    }
    out += header(ZEOF, static_cast<uint32_t>(d.size()));
    send(out);
    state_ = AT_EOF;
  }

  State state_ = START;
  size_t file_ = 0;
  bool offered_crc32_ = false;
  std::map<uint32_t, int> attempts_;
  int runs_made_ = 0;
};

// A receiver: offers with its flags and buffer, asks for each file from `start_at` (by
// default 0), takes the data in order, acknowledges ZCRCQ and ZCRCW, ends with ZFIN.
class ReceiverPeer : public FramePeer {
 public:
  struct File {
    std::string info;
    std::string data;
  };
  explicit ReceiverPeer(uint8_t flags = CANFDX | CANOVIO | CANFC32, uint16_t buffer = 0)
      : flags(flags), buffer(buffer) {}
  void start() { offer(); }
  // Asks for the file offered from `at` (the part before it taken as had).
  void ask_from(uint32_t at) {
    position_ = acked_ = at;
    current_.data.resize(at, '?');
    send(zwire::hex_header(ZRPOS, at));
  }

  uint8_t flags;
  uint16_t buffer;
  // The answer to a file offered (its info subpacket, the count of offers before it): by
  // default ask_from(0).
  std::function<std::string(const std::string& info, size_t index)> answer_file;
  bool acknowledges = true;        // answers ZCRCQ and ZCRCW
  uint32_t acknowledges_from = 0;  // but only once it has this much of the file
  // Whether a subpacket (its data at `at`) is taken as damaged: asked for again from `at`.
  std::function<bool(uint32_t at, const std::string& data)> refuse;
  int extra_requests = 0;          // copies of the request for a refused subpacket, sent with it
  int damaged_requests = 0;        // of those requests, how many go out with a broken CRC
  bool answers_elsewhere = false;  // as rz: data from elsewhere is answered with where it is

  std::vector<File> files;  // taken whole
  std::vector<uint8_t> zfile_flags;
  std::string ends;                // the end byte of every subpacket taken
  std::vector<size_t> lengths;     // of every subpacket taken
  std::vector<uint32_t> zdata_at;  // the position of every ZDATA header
  size_t most_unacked = 0;         // the most data taken beyond the last ZACK
  std::string data_frames;         // the raw bytes from each ZDATA header to its ZEOF
  int requests = 0;                // ZRQINIT heard
  int oes = 0;                     // the "O"s after the ZFIN
  bool finished = false;

 protected:
  void hear(uint8_t b) override {
    if (fin_) {
      if (b == 'O') ++oes;
      finished = oes >= 2;
      return;
    }
    if (in_data_) data_frames += static_cast<char>(b);
    FramePeer::hear(b);
  }

  void event(ZmodemEvent e, const ZmodemReader& r) override {
    if (e == ZEV_DATA) {
      data(r);
      return;
    }
    if (e != ZEV_HEADER) return;
    uint32_t at = zmodem_position(r.header);
    switch (r.header.type) {
      case ZRQINIT:
        ++requests;
        offer();
        return;
      case ZFILE:
        in_file_info_ = true;
        zfile_flags.push_back(r.header.b[ZF0]);
        return;
      case ZDATA:
        in_data_ = true;
        zdata_at.push_back(at);
        taking_ = at == position_;
        if (!taking_ && answers_elsewhere) send(zwire::hex_header(ZRPOS, position_));
        return;
      case ZEOF:
        in_data_ = false;
        if (at != position_) return;
        files.push_back(current_);
        current_ = File{};
        position_ = 0;
        acked_ = 0;
        offer();
        return;
      case ZFIN:
        send(zwire::hex_header(ZFIN, 0, false));
        fin_ = true;
        return;
      default:
        return;
    }
  }

 private:
  void offer() { send(zwire::hex_header(ZRINIT, uint32_t{buffer} | zwire::flags(flags))); }

  void data(const ZmodemReader& r) {
    std::string d(reinterpret_cast<const char*>(r.data), r.data_length);
    if (in_file_info_) {
      in_file_info_ = false;
      current_ = File{d, ""};
      if (!answer_file) {
        ask_from(0);
      } else {
        send(answer_file(d, offers_++));
      }
      return;
    }
    if (!taking_) return;
    if (refuse && refuse(position_, d)) {
      taking_ = false;
      look_for_header();
      for (int i = 0; i <= extra_requests; ++i) {
        std::string request = zwire::hex_header(ZRPOS, position_);
        if (damaged_requests > 0) {
          --damaged_requests;
          request[request.size() - 4] ^= 1;  // a digit of its CRC
        }
        send(request);
      }
      return;
    }
    current_.data += d;
    lengths.push_back(d.size());
    position_ += static_cast<uint32_t>(d.size());
    ends += static_cast<char>(r.frame_end);
    most_unacked = std::max<size_t>(most_unacked, position_ - acked_);
    if ((r.frame_end == ZCRCQ || r.frame_end == ZCRCW) && acknowledges &&
        position_ >= acknowledges_from) {
      acked_ = position_;
      send(zwire::hex_header(ZACK, position_, false));
    }
  }

  File current_;
  bool in_file_info_ = false;
  bool in_data_ = false;
  bool taking_ = false;
  bool fin_ = false;
  uint32_t position_ = 0;
  uint32_t acked_ = 0;
  size_t offers_ = 0;
};

}  // namespace ztest
