// A fixed ring of bytes for the stand-ins' queues: the per-byte calls neither allocate nor
// branch into a growth path, and the host reads and writes straight into and out of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class ByteRing {
 public:
  // capacity: a power of two.
  explicit ByteRing(size_t capacity) : bytes_(capacity), mask_(capacity - 1) {}

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  bool full() const { return count_ == bytes_.size(); }
  void clear() { head_ = count_ = 0; }

  uint8_t front() const { return bytes_[head_]; }
  void pop_front() { drop_front(1); }
  void push_back(uint8_t byte) {
    bytes_[(head_ + count_) & mask_] = byte;
    ++count_;
  }

  // The bytes at the front that lie in one piece.
  const uint8_t* front_span(size_t* n) const {
    size_t to_end = bytes_.size() - head_;
    *n = count_ < to_end ? count_ : to_end;
    return bytes_.data() + head_;
  }
  void drop_front(size_t n) {
    head_ = (head_ + n) & mask_;
    count_ -= n;
  }
  // The free space after the back that lies in one piece; commit_back(n) keeps n bytes of it.
  uint8_t* back_span(size_t* n) {
    size_t tail = (head_ + count_) & mask_;
    size_t room = bytes_.size() - count_;
    size_t to_end = bytes_.size() - tail;
    *n = room < to_end ? room : to_end;
    return bytes_.data() + tail;
  }
  void commit_back(size_t n) { count_ += n; }

 private:
  std::vector<uint8_t> bytes_;
  size_t mask_;
  size_t head_ = 0;
  size_t count_ = 0;
};
