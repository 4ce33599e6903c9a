// A fixed ring of bytes for the stand-ins' queues: the per-byte calls neither allocate nor
// branch into a growth path, and the host reads and writes straight into and out of it. The
// bytes are kept inside the ring and its size is a constant, so a byte put or taken costs a
// handful of instructions with no pointer to follow.
#pragma once

#include <cstddef>
#include <cstdint>

template <size_t CAPACITY>
class ByteRing {
  static_assert(CAPACITY > 0 && (CAPACITY & (CAPACITY - 1)) == 0, "a power of two");

 public:
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  bool full() const { return count_ == CAPACITY; }
  void clear() { head_ = count_ = 0; }

  uint8_t front() const { return bytes_[head_]; }
  void pop_front() { drop_front(1); }
  uint8_t take_front() {
    size_t head = head_;
    head_ = (head + 1) & MASK;
    --count_;
    return bytes_[head];
  }
  void push_back(uint8_t byte) {
    bytes_[(head_ + count_) & MASK] = byte;
    ++count_;
  }

  // The bytes at the front that lie in one piece.
  const uint8_t* front_span(size_t* n) const {
    size_t to_end = CAPACITY - head_;
    *n = count_ < to_end ? count_ : to_end;
    return bytes_ + head_;
  }
  void drop_front(size_t n) {
    head_ = (head_ + n) & MASK;
    count_ -= n;
  }
  // The free space after the back that lies in one piece; commit_back(n) keeps n bytes of it.
  uint8_t* back_span(size_t* n) {
    size_t tail = (head_ + count_) & MASK;
    size_t room = CAPACITY - count_;
    size_t to_end = CAPACITY - tail;
    *n = room < to_end ? room : to_end;
    return bytes_ + tail;
  }
  void commit_back(size_t n) { count_ += n; }

 private:
  static constexpr size_t MASK = CAPACITY - 1;
  size_t head_ = 0;
  size_t count_ = 0;
  uint8_t bytes_[CAPACITY];
};
