#include "machine/pc98/byte_ring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Everything the ring holds, front first, taken through its spans as the host takes it.
template <class Ring>
std::string drain(Ring& ring) {
  std::string out;
  while (!ring.empty()) {
    size_t n;
    const uint8_t* p = ring.front_span(&n);
    out.append(reinterpret_cast<const char*>(p), n);
    ring.drop_front(n);
  }
  return out;
}

// Fills through the back spans, as a wire read does; returns the bytes that fitted.
template <class Ring>
size_t fill(Ring& ring, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size() && !ring.full()) {
    size_t room;
    uint8_t* p = ring.back_span(&room);
    size_t n = std::min(room, bytes.size() - done);
    std::memcpy(p, bytes.data() + done, n);
    ring.commit_back(n);
    done += n;
  }
  return done;
}

TEST(ByteRingTest, KeepsOrderAcrossTheWrap) {
  ByteRing<8> ring;
  EXPECT_EQ(fill(ring, "abcdef"), 6u);
  ring.pop_front();
  ring.pop_front();
  ring.pop_front();                     // "def" left at positions 3..5
  EXPECT_EQ(fill(ring, "ghijkl"), 5u);  // wraps; one byte does not fit
  EXPECT_TRUE(ring.full());
  size_t n;
  ring.front_span(&n);
  EXPECT_EQ(n, 5u);  // the piece up to the end of the storage
  EXPECT_EQ(drain(ring), "defghijk");
  EXPECT_TRUE(ring.empty());
}

TEST(ByteRingTest, PushAndFrontMeetSpans) {
  ByteRing<4> ring;
  for (int round = 0; round < 5; ++round) {
    ring.push_back('x');
    ring.push_back(static_cast<uint8_t>('0' + round));
    EXPECT_EQ(ring.front(), 'x');
    ring.pop_front();
    EXPECT_EQ(drain(ring), std::string(1, static_cast<char>('0' + round)));
  }
  ring.push_back('a');
  ring.clear();
  EXPECT_TRUE(ring.empty());
  size_t room;
  ring.back_span(&room);
  EXPECT_EQ(room, 4u);
}

}  // namespace
