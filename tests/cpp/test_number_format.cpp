// Integer and float texts as the encoder writes them: integer digits against
// snprintf; float texts against the shortest round-trip digits found by search
// with snprintf and strtod (both correctly rounded in glibc), for every power of
// two and the ends of every binary exponent, and against repr() for doubles
// whose digits hang on an exact comparison.
#include <gtest/gtest.h>

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "ser/number_format.h"

#include "float_reference.h"

namespace {

double from_bits(uint64_t bits) {
  double x;
  std::memcpy(&x, &bits, 8);
  return x;
}

using tamsel_test::reference_text;

std::string format(double x) {
  char text[tamsel::kMaxFloatText];
  return std::string(text, tamsel::format_float(x, text));
}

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
  // Random values of every bit length; nothing written past the 20 bytes.
  std::mt19937_64 rng(11);
  for (int bits = 1; bits <= 64; ++bits) {
    for (int trial = 0; trial < 500; ++trial) {
      const uint64_t v = bits == 64 ? rng() : rng() & ((uint64_t{1} << bits) - 1);
      char got[32], want[32];
      std::memset(got, 'x', sizeof got);
      const size_t n = tamsel::format_u64(v, got);
      std::snprintf(want, sizeof want, "%" PRIu64, v);
      ASSERT_EQ(std::string(got, n), want);
      ASSERT_EQ(std::string(got + 20, 12), std::string(12, 'x')) << v;
    }
  }
}

TEST(AsciiDigits16, EveryGroupInEveryPlace) {
  // Each 4-digit group value in each of the four places, the others varying.
  auto check = [](uint32_t high, uint32_t low) {
    char got[16], want[17];
    const tamsel::detail::Digits16 digits = tamsel::detail::ascii_digits_16(high, low);
    digits.store(got);
    std::snprintf(want, sizeof want, "%08u%08u", high, low);
    ASSERT_EQ(std::string(got, 16), std::string(want, 16)) << high << " " << low;
    // From every digit on, zero bytes after them; bytes past the 16 kept.
    for (unsigned skip = 0; skip < 16; ++skip) {
      char tail[20];
      std::memset(tail, 'x', sizeof tail);
      digits.store_from(tail, skip);
      std::string expected = std::string(want + skip, 16 - skip) + std::string(skip, '\0');
      ASSERT_EQ(std::string(tail, 16), expected) << high << " " << low << " from " << skip;
      ASSERT_EQ(std::string(tail + 16, 4), "xxxx");
    }
  };
  for (uint32_t g = 0; g < 10000; ++g) {
    const uint32_t other = (g * 7919) % 10000;
    check(g * 10000 + other, other * 10000 + g);
    check(other * 10000 + g, g * 10000 + other);
  }
}

TEST(AsciiDigits16, SignificantCountsUpToTheLastNonzeroDigit) {
  // The last nonzero digit in every place (0: none), zeros and other digits
  // before it.
  std::mt19937_64 rng(5);
  for (size_t last = 0; last <= 16; ++last) {
    for (int trial = 0; trial < 200; ++trial) {
      char text[17];
      for (size_t i = 0; i < 16; ++i) {
        text[i] = i + 1 < last ? static_cast<char>('0' + rng() % 10) : '0';
      }
      if (last != 0) text[last - 1] = static_cast<char>('1' + rng() % 9);
      text[16] = '\0';
      const uint32_t high =
          static_cast<uint32_t>(std::strtoul(std::string(text, 8).c_str(), nullptr, 10));
      const uint32_t low = static_cast<uint32_t>(std::strtoul(text + 8, nullptr, 10));
      ASSERT_EQ(tamsel::detail::ascii_digits_16(high, low).significant(), last) << text;
    }
  }
}

#if defined(TAMSEL_SIMD_AVX512)
TEST(AsciiDigits16, IfmaFormEveryEightDigitNumber) {
  if (!tamsel::kHaveAvx512Ifma) GTEST_SKIP() << "no AVX-512 IFMA";
  // Every n below 10**8 as both halves (the other half counting down), its
  // digits against the 8-digit word form.
  for (uint32_t n = 0; n < 100000000; ++n) {
    char got[16];
    tamsel::detail::ascii_digits_16_ifma(n, 99999999 - n).store(got);
    uint64_t high, low;
    std::memcpy(&high, got, 8);
    std::memcpy(&low, got + 8, 8);
    if (high != tamsel::detail::ascii_digits_8(n) ||
        low != tamsel::detail::ascii_digits_8(99999999 - n)) {
      FAIL() << n << ": " << std::string(got, 16);
    }
  }
}

TEST(FormatFloat, IfmaFormRandomBitPatterns) {
  if (!tamsel::kHaveAvx512Ifma) GTEST_SKIP() << "no AVX-512 IFMA";
  std::mt19937_64 rng(11);
  for (int i = 0; i < 1000000; ++i) {
    // Random bits, and short decimals (few digits, many trailing zeros).
    const double x = i % 2 ? from_bits(rng()) : double(rng() % 100000) / 1000.0;
    if (!std::isfinite(x)) continue;
    char want[tamsel::kFloatRoom], got[tamsel::kFloatRoom];
    const size_t n = tamsel::format_float_into<false>(x, want);
    ASSERT_EQ(tamsel::format_float_into<true>(x, got), n) << std::hex << std::bit_cast<uint64_t>(x);
    ASSERT_EQ(std::string(got, n), std::string(want, n));
  }
}
#endif

TEST(FormatFloat, EveryPowerOfTwo) {
  // Normal ones have an interval a quarter narrower below; subnormal ones not.
  // The 52 subnormal powers have one fraction bit set, bit 0 to bit 51.
  for (uint64_t biased = 0; biased < 2047; ++biased) {
    const uint64_t subnormal = biased >= 1 && biased <= 52 ? uint64_t{1} << (biased - 1) : 0;
    for (uint64_t bits : {biased << 52, subnormal}) {
      if (bits == 0) continue;
      const double x = from_bits(bits);
      ASSERT_EQ(format(x), reference_text(x)) << std::hex << bits;
      ASSERT_EQ(format(-x), reference_text(-x)) << std::hex << bits;
    }
  }
}

TEST(FormatFloat, EndsOfEveryExponent) {
  // The smallest and largest significands of each binary exponent and a few
  // between: subnormals, the switch to normal, the largest double.
  std::mt19937_64 rng(2026);
  for (uint64_t biased = 0; biased < 2047; ++biased) {
    const uint64_t mask = (uint64_t{1} << 52) - 1;
    for (uint64_t fraction : {uint64_t{1}, uint64_t{2}, uint64_t{3}, mask, mask - 1,
                              uint64_t{1} << 51, rng() & mask, rng() & mask & ~uint64_t{0xffff}}) {
      const double x = from_bits(biased << 52 | fraction);
      ASSERT_EQ(format(x), reference_text(x)) << std::hex << (biased << 52 | fraction);
    }
  }
}

TEST(FormatFloat, RandomBitPatterns) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200000; ++i) {
    const double x = from_bits(rng());
    if (!std::isfinite(x)) continue;
    ASSERT_EQ(format(x), reference_text(x)) << std::hex << std::bit_cast<uint64_t>(x);
  }
}

TEST(FormatFloat, ShortDecimalsAndIntegers) {
  // Few significant digits, where the digits found end in zeros that the
  // text drops: every digit count in every place around the layouts'
  // boundaries, and integers with every count of trailing zeros.
  std::mt19937_64 rng(13);
  for (int n = 1; n <= 17; ++n) {
    for (int e = -30; e <= 30; ++e) {
      for (int trial = 0; trial < 3; ++trial) {
        std::string digits = std::to_string(1 + rng() % 9);
        for (int i = 1; i < n; ++i) digits += static_cast<char>('0' + rng() % 10);
        if (n > 1) digits.back() = static_cast<char>('1' + rng() % 9);
        const double x = std::strtod((digits + "e" + std::to_string(e - n + 1)).c_str(), nullptr);
        ASSERT_EQ(format(x), reference_text(x)) << digits << "e" << e - n + 1;
        ASSERT_EQ(format(-x), reference_text(-x)) << digits << "e" << e - n + 1;
      }
    }
  }
  for (uint64_t scale = 1; scale <= 1000000000000000ull; scale *= 10) {
    for (uint64_t m :
         {uint64_t{1}, uint64_t{7}, uint64_t{25}, uint64_t{9007}, uint64_t{123456789}}) {
      if (m * scale > (uint64_t{1} << 53)) continue;
      const double x = static_cast<double>(m * scale);
      ASSERT_EQ(format(x), reference_text(x)) << m << " * " << scale;
    }
  }
}

TEST(ShortestDecimal, LengthWhenKnownIsTheDigitCount) {
  // The common paths give the digit count with the digits; it must be theirs,
  // and then the digits must not end in zero, for normal doubles, subnormal
  // ones (where the count is left open) and those with trailing zeros.
  std::mt19937_64 rng(11);
  for (int i = 0; i < 300000; ++i) {
    uint64_t bits = rng() & ~(uint64_t{1} << 63);
    if (i % 3 == 1) bits &= (uint64_t{1} << 52) - 1;           // subnormal
    if (i % 3 == 2) bits &= ~((uint64_t{1} << (i % 40)) - 1);  // trailing zero bits
    if (bits == 0 || (bits >> 52) == 2047) continue;
    const tamsel::ShortestDecimal d = tamsel::shortest_decimal(bits);
    if (d.length != 0) {
      ASSERT_EQ(static_cast<size_t>(d.length), tamsel::detail::decimal_length(d.digits))
          << std::hex << bits;
      ASSERT_NE(d.digits % 10, 0u) << std::hex << bits;
    }
  }
}

// Doubles whose shortest digits depend on an exact comparison rather than on
// the integer parts of the scaled values: the ends of the rounding interval
// against the one multiple of 1000 (scaled) that could be inside, and the
// value against a midpoint between two candidates. Expected texts: repr()
// in the encoder's layout.
struct RareCase {
  uint64_t bits;
  const char* text;
};
constexpr RareCase kRareCases[] = {
    {0x4361700000000003u, "3.9265759251136536e+16"},  // upper end an integer, excluded
    {0x4360d00000000003u, "3.7858384367583256e+16"},  // upper end an integer, excluded
    {0x44700c0000000003u, "4.73620154092493e+21"},    // lower end just below the multiple
    {0x480c000000000003u, "1.190988284223285e+39"},   // lower end just below the multiple
    {0x40551bb588e00003u, "84.43295499682431"},       // lower end just above it
    {0x47ca59434ce68903u, "7.0046814649896795e+37"},  // lower end just above it
    {0x43508b694917ead0u, "1.862753576600659e+16"},   // lower end the multiple itself, included
    {0x4364df8336000000u, "4.700203339114086e+16"},   // lower end the multiple itself, included
    {0x4367400000000001u, "5.2354345668182024e+16"},  // lower end the multiple itself, excluded
    {0x436eca98b9f6a503u, "6.9336052840867864e+16"},  // lower end the multiple itself, excluded
    {0x4580000000000003u, "6.189700196426905e+26"},   // value just below a midpoint
    {0x43e4215ee4000002u, "1.1604359106684522e+19"},  // value just below a midpoint
    {0x3fe87dc1cbe50997u, "0.7653511984174654"},      // value just above a midpoint
    {0x3fb1d2c9c0000000u, "0.06962262094020844"},     // value just above a midpoint
    {0x4308000000000002u, "844424930131968.2"},       // value on a midpoint: to even, down
    {0x431232812b5b0003u, "1280519985086464.8"},      // value on a midpoint: to even, up
};

TEST(FormatFloat, ExactComparisons) {
  for (const RareCase& c : kRareCases) {
    EXPECT_EQ(format(from_bits(c.bits)), c.text) << std::hex << c.bits;
    EXPECT_EQ(format(from_bits(c.bits)), reference_text(from_bits(c.bits))) << std::hex << c.bits;
  }
}

}  // namespace
