// The fast float conversion against std::from_chars (correctly rounded): on
// every text it accepts it must give the same bits, and it must accept the
// common shapes.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "de/decimal_to_double.h"
#include "de/number_reader.h"

namespace {

// The fast path as the decoder calls it, with the digit runs its scan found.
bool fast_path(const std::string& text, double& out) {
  tamsel::InputCursor cur{reinterpret_cast<const uint8_t*>(text.data()), text.size()};
  tamsel::NumberText number{};
  tamsel::DecodeError err;
  EXPECT_TRUE(tamsel::scan_number(cur, number, err) && cur.remaining == 0) << text;
  return tamsel::decimal_to_double(number.start, number.length, number.integer_end,
                                   number.fraction_end, number.digits_value, out);
}

// 1: accepted and equal; 0: declined; the test fails on a different double.
int check(const std::string& text) {
  double fast = 0;
  const bool accepted = fast_path(text, fast);
  double want = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), want);
  if (!accepted) return 0;
  EXPECT_EQ(result.ec, std::errc()) << text << " was accepted but does not fit a double";
  EXPECT_EQ(std::bit_cast<uint64_t>(fast), std::bit_cast<uint64_t>(want)) << text;
  return 1;
}

TEST(DecimalToDouble, Examples) {
  // Shapes the fast path must take, with their neighbours at the edges of its
  // ranges: 2**53, 19 digits, 10**±22, the largest and smallest normal doubles,
  // exact halfway cases (ties to even), and negative zero.
  const char* accepted[] = {
      "0",
      "-0",
      "0.0",
      "-0.0",
      "0e5",
      "1",
      "-1",
      "1.5",
      "0.1",
      "0.3",
      "-65.613616999999977",
      "1e22",
      "1e-22",
      "9007199254740992",
      "9007199254740993",
      "9007199254740993e1",
      "9223372036854775807",
      "1844674407370955161",
      "0.000001234567890123456789",
      "1.7976931348623157e308",
      "2.2250738585072014e-308",
      "123456789012345678e-10",
      "9007199254740993.0e-5",
      "4503599627370497.5",
      "1e23",
      "8.98846567431158e307",
      "1.00000000000000011102230246251565404236316680908203125",
      "0.30000000000000004",
  };
  for (const char* text : accepted) {
    const std::string s(text);
    const size_t digits = s.size();
    // The 55-digit halfway case has too many digits: it must be declined.
    if (digits > 40) {
      EXPECT_EQ(check(s), 0) << s;
    } else {
      EXPECT_EQ(check(s), 1) << s;
    }
  }
  // Overflow, underflow, subnormals and more than 19 digits go elsewhere.
  for (const char* text :
       {"1e309", "1e-400", "4.9e-324", "2.2250738585072011e-308", "12345678901234567890",
        "1"
        "e99999999999"}) {
    EXPECT_EQ(check(text), 0) << text;
  }
  double negative_zero = 1;
  ASSERT_TRUE(fast_path("-0.0", negative_zero));
  EXPECT_TRUE(std::signbit(negative_zero));
}

TEST(DecimalToDouble, RandomTexts) {
  std::mt19937_64 rng(20261216);
  int accepted = 0;
  const int rounds = 2000000;
  for (int round = 0; round < rounds; ++round) {
    // 1 to 20 significant digits, the point anywhere (or nowhere), an optional
    // exponent across the whole range of doubles and beyond.
    const int digits = 1 + int(rng() % 20);
    std::string mantissa;
    mantissa += char('1' + rng() % 9);
    for (int i = 1; i < digits; ++i) mantissa += char('0' + rng() % 10);
    std::string text = (rng() & 1) ? "-" : "";
    const int point = int(rng() % (digits + 1));
    if (point == 0) {
      text += "0." + std::string(rng() % 3, '0') + mantissa;
    } else {
      text += mantissa.substr(0, point);
      if (point < digits) text += "." + mantissa.substr(point);
    }
    if (rng() % 4 != 0) {
      const int exponent = int(rng() % 700) - 350;
      text += (rng() & 1 ? "e" : "E") + std::to_string(exponent);
    }
    accepted += check(text);
    if (testing::Test::HasFailure()) return;
  }
  // Most texts lie in the fast path's range.
  EXPECT_GT(accepted, rounds / 2);
}

TEST(DecimalToDouble, NearestNeighboursOfDoubles) {
  // The shortest text of a double and the texts just above and below it (one
  // unit in the 17th digit), where the rounding is hardest.
  std::mt19937_64 rng(7);
  for (int round = 0; round < 300000; ++round) {
    uint64_t bits = rng() & 0x7FFFFFFFFFFFFFFFull;
    if ((bits >> 52) == 0x7FF) continue;
    const double x = std::bit_cast<double>(bits);
    char buffer[64];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific, 16);
    check(std::string(buffer, r.ptr));
    r = std::to_chars(buffer, buffer + sizeof buffer, x);
    check(std::string(buffer, r.ptr));
    if (testing::Test::HasFailure()) return;
  }
}

// The conversion of the reader's common texts, digits and a point: w / 10**k
// for every k it serves, against std::from_chars, with w of any length below
// 10**19 (the mix of short ones, which an exact division could take, and long
// ones), exact ties, and zero.
TEST(FractionToDouble, AgainstFromChars) {
  const auto check = [](uint64_t w, size_t k, bool negative) {
    const std::string text = (negative ? "-" : "") + std::to_string(w) + "e-" + std::to_string(k);
    double expected;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    ASSERT_EQ(std::bit_cast<uint64_t>(tamsel::fraction_to_double(w, k, negative)),
              std::bit_cast<uint64_t>(expected))
        << text;
  };
  // Exactly halfway between two doubles (ties to even, both ways), and a
  // rounding up that carries into the exponent.
  const struct {
    uint64_t w;
    size_t k;
  } cases[] = {{45035996273704965, 1},      {45035996273704975, 1},  {450359962737049650, 2},
               {4503599627370496500, 3},    {90071992547409930, 1},  {90071992547409950, 1},
               {225179981368524825, 2},     {225179981368524875, 2}, {99999999999999999, 17},
               {9999999999999999999ull, 19}};
  for (const auto& c : cases) {
    check(c.w, c.k, false);
    check(c.w, c.k, true);
  }
  std::mt19937_64 rng(20270105);
  for (int round = 0; round < 3000000 && !testing::Test::HasFatalFailure(); ++round) {
    const size_t k = 1 + rng() % 19;
    uint64_t w = rng() % 10000000000000000000ull;
    if (round % 4 == 1) w >>= rng() % 64;                               // every length
    if (round % 4 == 2) w = rng() % 2 == 0 ? 0 : (rng() % 100000) * 5;  // short, often ending in 5
    check(w, k, (rng() & 1) != 0);
  }
}

}  // namespace
