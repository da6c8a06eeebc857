// Every form of BlockScanner::clean_prefix, first_special and copy_plain_prefix
// against the byte-by-byte reference, with the input ending right before an
// inaccessible page so that any read past the end faults.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <vector>

#include "simd/block_scanner.h"

#include "guarded_buffer.h"

namespace {

using tamsel::BlockScanner;

using Form = size_t (*)(const uint8_t*, size_t) noexcept;

struct NamedForm {
  const char* name;
  Form form;
};

const std::vector<NamedForm>& forms() {
  static const std::vector<NamedForm> all = {
      {"dispatch", &BlockScanner::clean_prefix},
      {"scalar", &BlockScanner::clean_prefix_scalar},
#if defined(TAMSEL_SIMD_SSE2)
      {"sse2", &BlockScanner::clean_prefix_sse2},
#endif
#if defined(TAMSEL_SIMD_NEON)
      {"neon", &BlockScanner::clean_prefix_neon},
#endif
  };
  return all;
}

using tamsel_test::GuardedBuffer;

void expect_all_forms(GuardedBuffer& buf, const std::vector<uint8_t>& bytes, size_t want) {
  const uint8_t* data = buf.place(bytes);
  ASSERT_EQ(BlockScanner::clean_prefix_reference(data, bytes.size()), want);
  for (const NamedForm& f : forms()) {
    EXPECT_EQ(f.form(data, bytes.size()), want) << f.name << " length " << bytes.size();
  }
  size_t exact = 0;
  while (exact < bytes.size() && !BlockScanner::is_special(data[exact])) ++exact;
  EXPECT_EQ(BlockScanner::first_special(data, bytes.size()), exact) << "length " << bytes.size();
  // The copying form: the same index, the run copied, nothing written past
  // the length.
  using CopyForm = size_t (*)(const uint8_t*, size_t, uint8_t*);
  std::vector<std::pair<const char*, CopyForm>> copies = {
      {"copy", &BlockScanner::copy_plain_prefix}, {"copy 16", &BlockScanner::copy_plain_prefix_16}};
#if defined(TAMSEL_SIMD_AVX2)
  if (tamsel::kHaveAvx2 && bytes.size() >= 32)
    copies.push_back({"copy avx2", &tamsel::copy_plain_prefix_avx2});
#endif
  for (const auto& [name, copy] : copies) {
    std::vector<uint8_t> out(bytes.size() + 32, 0xAB);
    EXPECT_EQ(copy(data, bytes.size(), out.data()), exact) << name;
    EXPECT_EQ(std::memcmp(out.data(), data, exact), 0) << name << " length " << bytes.size();
    for (size_t i = bytes.size(); i < out.size(); ++i)
      ASSERT_EQ(out[i], 0xAB) << name << " wrote at " << i;
  }
}

TEST(BlockScanner, ExamplesFromTheContract) {
  GuardedBuffer buf;
  const std::vector<uint8_t> plain(16, 'a');
  struct Case {
    size_t length;
    long special_at;  // -1: none
    size_t want;
  };
  const Case cases[] = {
      {0, -1, 0}, {3, -1, 0}, {7, -1, 4}, {8, -1, 8},  {12, -1, 12}, {15, -1, 12}, {16, -1, 16},
      {16, 0, 0}, {16, 3, 0}, {16, 5, 4}, {16, 11, 8}, {16, 12, 12}, {10, 9, 8},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(plain.begin(), plain.begin() + long(c.length));
    if (c.special_at >= 0) bytes[size_t(c.special_at)] = '"';
    expect_all_forms(buf, bytes, c.want);
  }
}

TEST(BlockScanner, WhichBytesAreSpecial) {
  for (int b = 0; b < 256; ++b) {
    const bool want = b < 0x20 || b == 0x22 || b == 0x5C;
    EXPECT_EQ(BlockScanner::is_special(uint8_t(b)), want) << b;
  }
  GuardedBuffer buf;
  // A lone byte of each value at index 4 of 16 plain bytes: 4 when special, 16 when not.
  for (int b = 0; b < 256; ++b) {
    std::vector<uint8_t> bytes(16, 'x');
    bytes[4] = uint8_t(b);
    expect_all_forms(buf, bytes, BlockScanner::is_special(uint8_t(b)) ? 4 : 16);
  }
}

TEST(BlockScanner, EveryLengthAndPositionOfEachSpecialByte) {
  GuardedBuffer buf;
  // Plain fillers that sit next to special values in every comparison used:
  // 0x20 and 0x21 (just above control and below the quote), 0x23, 0x5B, 0x5D,
  // 0x7F, 0x80, 0xFF.
  const uint8_t fillers[] = {0x20, 0x21, 0x23, 0x5B, 0x5D, 0x7F, 0x80, 0xFF, 'a'};
  const uint8_t specials[] = {0x00, 0x01, 0x0A, 0x1F, 0x22, 0x5C};
  for (size_t length = 0; length <= 64; ++length) {
    for (uint8_t fill : fillers) {
      std::vector<uint8_t> bytes(length, fill);
      expect_all_forms(buf, bytes, length & ~size_t{3});
      for (uint8_t special : specials) {
        for (size_t pos = 0; pos < length; ++pos) {
          bytes[pos] = special;
          expect_all_forms(buf, bytes, pos & ~size_t{3});
          // A second special byte later must not change the answer.
          if (pos + 1 < length) {
            bytes[length - 1] = 0x22;
            expect_all_forms(buf, bytes, pos & ~size_t{3});
            bytes[length - 1] = fill;
          }
          bytes[pos] = fill;
        }
      }
    }
  }
}

TEST(BlockScanner, RandomInput) {
  GuardedBuffer buf;
  std::mt19937_64 rng(20240611);
  for (int round = 0; round < 20000; ++round) {
    const size_t length = rng() % 200;
    // Sparse specials so that long clean runs occur as well as early hits.
    const unsigned density = 1 + unsigned(rng() % 64);
    std::vector<uint8_t> bytes(length);
    for (uint8_t& b : bytes) {
      b = uint8_t(rng());
      while (rng() % density != 0 && BlockScanner::is_special(b)) b = uint8_t(rng());
    }
    expect_all_forms(buf, bytes, BlockScanner::clean_prefix_reference(bytes.data(), length));
  }
}

}  // namespace
