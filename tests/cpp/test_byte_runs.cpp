// The decoder's other byte-run helpers, whitespace_prefix and is_ascii,
// against byte-by-byte definitions: every length up to 64, every position of
// the byte that ends the run, input ending right before an inaccessible page.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "guarded_buffer.h"
#include "simd/ascii.h"
#include "simd/small_copy.h"
#include "simd/whitespace.h"

namespace {

using tamsel_test::GuardedBuffer;

TEST(WhitespacePrefix, EveryLengthAndStop) {
  GuardedBuffer buf;
  const uint8_t spaces[] = {' ', '\t', '\n', '\r'};
  // 0x0B and 0x0C lie between line feed and carriage return, 0x1F and 0x21 on either side of the
  // space; 0x80 and 0xFF have the high bit set.
  const uint8_t stops[] = {'a', 0x00, 0x0B, 0x0C, 0x1F, 0x21, 0x80, 0xFF, '"', '\\'};
  for (size_t length = 0; length <= 64; ++length) {
    for (size_t stop = 0; stop <= length; ++stop) {
      std::vector<uint8_t> bytes(length);
      // Since 7 is odd, any four neighbouring bytes hold all four whitespace characters, and
      // `length` shifts which comes first.
      for (size_t i = 0; i < length; ++i) bytes[i] = spaces[(i * 7 + length) % 4];
      for (uint8_t s : stops) {
        if (stop < length) bytes[stop] = s;
        EXPECT_EQ(tamsel::whitespace_prefix(buf.place(bytes), length), stop)
            << "length " << length << " stop " << stop << " byte " << int(s);
        // With stop == length nothing was overwritten and the whole input is whitespace, so the
        // other stop bytes would repeat the same check.
        if (stop == length) break;
      }
    }
  }
}

TEST(IsAscii, EveryLengthAndPosition) {
  GuardedBuffer buf;
  for (size_t length = 0; length <= 64; ++length) {
    // 0x7F is the highest ASCII byte, so a single changed byte decides the result below.
    std::vector<uint8_t> bytes(length, 0x7F);
    EXPECT_TRUE(tamsel::is_ascii(buf.place(bytes), length)) << length;
    for (size_t at = 0; at < length; ++at) {
      for (uint8_t high : {uint8_t(0x80), uint8_t(0xC3), uint8_t(0xFF)}) {
        std::vector<uint8_t> with = bytes;
        with[at] = high;
        EXPECT_FALSE(tamsel::is_ascii(buf.place(with), length)) << length << " at " << at;
      }
    }
  }
}

}  // namespace

namespace {

TEST(CopyBytes, EveryLengthUpTo40) {
  GuardedBuffer buf;
  std::vector<uint8_t> source(40);
  // The 40 values are all different and none is 0xEE, so a shifted or missing byte shows in the
  // comparison.
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 37 + 1);
  for (size_t n = 0; n <= 40; ++n) {
    const std::vector<uint8_t> bytes(source.begin(), source.begin() + n);
    const uint8_t* src = buf.place(bytes);  // ends at the guard page
    // One 0xEE byte on each side of the n copied ones reveals a write just outside the
    // destination; for n = 0 only these two exist.
    std::vector<uint8_t> dst(n + 2, 0xEE);
    tamsel::copy_bytes(dst.data() + 1, src, n);
    EXPECT_EQ(dst.front(), 0xEE) << n;
    EXPECT_EQ(dst.back(), 0xEE) << n;
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), dst.begin() + 1)) << n;
  }
}

}  // namespace
