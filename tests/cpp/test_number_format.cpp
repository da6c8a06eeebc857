// Integer digits as the encoder writes them, against snprintf.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "ser/number_format.h"

namespace {

TEST(AsciiDigits8, AgainstSnprintf) {
  // A stride through all of [0, 10**8), plus the ends of every digit group.
  auto check = [](uint32_t n) {
    const uint64_t word = tamsel::detail::ascii_digits_8(n);
    char got[9] = {}, want[16];
    std::memcpy(got, &word, 8);
    std::snprintf(want, sizeof want, "%08u", n);
    ASSERT_STREQ(got, want) << n;
  };
  for (uint32_t n = 0; n < 100000000; n += 997) check(n);
  for (uint32_t p = 1; p <= 100000000; p *= 10) {
    check(p - 1);
    if (p < 100000000) check(p);
  }
}

TEST(FormatU64, EveryLengthAndEdge) {
  uint64_t values[] = {0,
                       9,
                       10,
                       99,
                       100,
                       12345678,
                       99999999,
                       100000000,
                       1234567890123456,
                       9999999999999999ull,
                       10000000000000000ull,
                       9223372036854775807ull,
                       18446744073709551615ull};
  for (uint64_t v : values) {
    char got[32], want[32];
    const size_t n = tamsel::format_u64(v, got);
    std::snprintf(want, sizeof want, "%" PRIu64, v);
    EXPECT_EQ(std::string(got, n), want);
  }
  for (uint64_t p = 1; p <= 1000000000000000000ull; p *= 10) {
    for (uint64_t v : {p - 1, p, p + 1, 3 * p}) {
      char got[32], want[32];
      const size_t n = tamsel::format_u64(v, got);
      std::snprintf(want, sizeof want, "%" PRIu64, v);
      EXPECT_EQ(std::string(got, n), want);
    }
  }
}

}  // namespace
