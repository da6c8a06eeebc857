// The number scanner and the decimal-to-double conversion, which need no
// interpreter: kind and position of every failure, where the number ends, and
// doubles bit for bit. Each input ends right before an inaccessible page, so
// reading past the input faults.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "de/number_reader.h"
#include "de/validating_sink.h"

#include "guarded_buffer.h"

namespace {

using tamsel::DecodeError;
using tamsel::DecodeErrorKind;
using tamsel::InputCursor;
using tamsel::NumberText;
using Kind = DecodeErrorKind;

using tamsel_test::GuardedBuffer;

struct ScanCase {
  std::string input;
  std::optional<Kind> kind;  // empty: a number was scanned
  size_t position;           // cursor position afterwards
  bool is_float;
};

TEST(ScanNumber, KindPositionAndEnd) {
  const std::vector<ScanCase> cases = {
      // The number ends at the first byte that cannot continue it.
      {"0", {}, 1, false},
      {"-0", {}, 2, false},
      {"01", {}, 1, false},  // a leading zero is the whole integer part
      {"-01", {}, 2, false},
      {"123", {}, 3, false},
      {"123]", {}, 3, false},
      {"1.5", {}, 3, true},
      {"0.25,", {}, 4, true},
      {"1e5", {}, 3, true},
      {"1E+5", {}, 4, true},
      {"-1.0e-10 ", {}, 8, true},
      {"1.5.5", {}, 3, true},
      {"1e5e5", {}, 3, true},
      {"12x", {}, 2, false},
      // Failures: UnexpectedEof at the end, ExpectedDigit past the bad byte.
      {"-", Kind::UnexpectedEof, 1, false},
      {"-a", Kind::ExpectedDigit, 2, false},
      {"--1", Kind::ExpectedDigit, 2, false},
      {"-.5", Kind::ExpectedDigit, 2, false},
      {"1.", Kind::UnexpectedEof, 2, false},
      {"1.x", Kind::ExpectedDigit, 3, false},
      {"1.e5", Kind::ExpectedDigit, 3, false},
      {"1e", Kind::UnexpectedEof, 2, false},
      {"1E", Kind::UnexpectedEof, 2, false},
      {"1e+", Kind::UnexpectedEof, 3, false},
      {"1e-", Kind::UnexpectedEof, 3, false},
      {"1ex", Kind::ExpectedDigit, 3, false},
      {"1e+x", Kind::ExpectedDigit, 4, false},
      {"1.5e-]", Kind::ExpectedDigit, 6, false},
  };
  GuardedBuffer buf;
  for (const ScanCase& c : cases) {
    const uint8_t* data = buf.place(c.input);
    InputCursor cur{data, c.input.size()};
    NumberText text{};
    DecodeError err;
    const bool ok = tamsel::scan_number(cur, text, err);
    const size_t position = c.input.size() - cur.remaining;
    EXPECT_EQ(ok ? std::nullopt : std::optional<Kind>(err.kind), c.kind) << c.input;
    EXPECT_EQ(position, c.position) << c.input;
    if (ok) {
      EXPECT_EQ(text.start, data) << c.input;
      EXPECT_EQ(text.length, position) << c.input;
      EXPECT_EQ(text.is_float, c.is_float) << c.input;
    }
  }
}

uint64_t bits_of(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

// parse_double on a guarded copy, as the decoder calls it: after the scan;
// nullopt when it refuses (overflow).
std::optional<uint64_t> parse(GuardedBuffer& buf, const std::string& text) {
  InputCursor cur{buf.place(text), text.size()};
  NumberText number{};
  DecodeError err;
  EXPECT_TRUE(tamsel::scan_number(cur, number, err) && cur.remaining == 0) << text;
  double d;
  if (!tamsel::parse_double(number, d)) return std::nullopt;
  return bits_of(d);
}

TEST(ParseDouble, CorrectlyRounded) {
  constexpr double kMax = std::numeric_limits<double>::max();
  constexpr double kMin = std::numeric_limits<double>::min();
  constexpr double kTrue = std::numeric_limits<double>::denorm_min();
  const struct {
    std::string text;
    double value;
  } cases[] = {
      {"0.0", 0.0},
      {"-0.0", -0.0},
      {"-0e99999", -0.0},
      {"1e0", 1.0},
      {"0.1", 0.1},
      {"-2.5E-3", -0.0025},
      // Ties go to the even neighbour; anything past the tie goes up.
      {"9007199254740993.0", 9007199254740992.0},
      {"9007199254740995.0", 9007199254740996.0},
      {"9007199254740993.00000000000000000000000000001", 9007199254740994.0},
      {"1.00000000000000011102230246251565404236316680908203125", 1.0},
      {"1.00000000000000011102230246251565404236316680908203126", 1.0000000000000002},
      // The ends of the range.
      {"1.7976931348623157e308", kMax},
      {"1.7976931348623158e308", kMax},
      {"-1.7976931348623157e308", -kMax},
      {"2.2250738585072014e-308", kMin},
      {"2.2250738585072011e-308", kMin - kTrue},
      {"4.9406564584124654e-324", kTrue},
      {"2.4703282292062328e-324", kTrue},
      // Below half the smallest subnormal: zero with the text's sign.
      {"2.4703282292062327e-324", 0.0},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"-0.0000001e-99999999999999999999999", -0.0},
      {"123456789012345678901234567890e-99999999999999999999999", 0.0},
      // Many digits, digits that cancel the exponent.
      {"0." + std::string(500, '0') + "1e501", 1.0},
      {"1" + std::string(500, '0') + "e-500", 1.0},
      {"0.1" + std::string(1000, '0') + "1", 0.1},
  };
  GuardedBuffer buf;
  for (const auto& c : cases) {
    const std::optional<uint64_t> got = parse(buf, c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, bits_of(c.value)) << c.text;
  }
}

TEST(ParseDouble, OverflowIsRefused) {
  GuardedBuffer buf;
  for (const std::string& text : std::vector<std::string>{
           "1e400", "-1e400", "1.7976931348623159e308", "1e99999999999999999999999", "0.0001e313",
           "-" + std::string(400, '9') + ".0", "0." + std::string(500, '0') + "1e900"}) {
    EXPECT_FALSE(parse(buf, text).has_value()) << text;
  }
}

// Fragment validation converts no integer, so any length passes; floats are
// converted only to refuse those that overflow.
TEST(ValidatingSink, NumbersOfAnyLength) {
  GuardedBuffer buf;
  tamsel::ValidatingSink sink;
  tamsel::ValidatingSink::Value value;
  const std::string digits(10000, '7');
  for (const std::string& input : {digits, "-" + digits, "-" + digits + "]"}) {
    const uint8_t* data = buf.place(input);
    InputCursor cur{data, input.size()};
    NumberText text{};
    DecodeError err;
    ASSERT_TRUE(tamsel::scan_number(cur, text, err));
    EXPECT_FALSE(text.is_float);
    EXPECT_EQ(text.length, input.size() - (input.back() == ']'));
    EXPECT_TRUE(sink.integer_value(text, value, err));
  }
  const struct {
    std::string input;
    bool valid;
  } floats[] = {
      {"0." + digits, true},
      {digits + ".5", false},
      {"1e-400", true},
      {"1e400", false},
      {digits + ".0e-9800", true},
      {digits + ".0e-9600", false},
      // Around the largest double, reached from "0.", zeros and an exponent too.
      {"1.7976931348623157e308", true},
      {"1.7976931348623159e308", false},
      {"0.001e311", true},
      {"0.0001e313", false},
      {"0.0e99999", true},
      {"0e99999", true},
  };
  for (const auto& f : floats) {
    const uint8_t* data = buf.place(f.input);
    InputCursor cur{data, f.input.size()};
    NumberText text{};
    DecodeError err;
    ASSERT_TRUE(tamsel::scan_number(cur, text, err));
    EXPECT_EQ(sink.float_value(text, value, err), f.valid) << f.input.substr(0, 40);
    if (!f.valid) {
      EXPECT_EQ(err.kind, Kind::InvalidNumber);
    }
  }
}

// The reader of common texts must give what the scanner and the converters
// give, wherever it takes a text: texts of digits, points, signs and
// exponent letters, lengths around the 19-digit limit and the reader's
// three words of digits, each the last bytes before the guard page, with
// exactly 56 bytes left.
TEST(ReadPlainNumber, AgreesWithScanAndConvert) {
  GuardedBuffer buf;
  std::mt19937_64 rng(20270105);
  const char kOthers[] = ".-eE+,] x";
  size_t taken = 0, floats = 0;
  for (int i = 0; i < 400000; ++i) {
    std::string text(56, '0');
    const size_t length = 1 + rng() % 34;
    const unsigned odd_one_in = 2 + rng() % 24;  // how often a byte is no digit
    for (size_t j = 0; j < text.size(); ++j) {
      const bool other = j <= length ? rng() % odd_one_in == 0 : rng() % 3 == 0;
      text[j] = other ? kOthers[rng() % (sizeof kOthers - 1)] : char('0' + rng() % 10);
    }
    if (rng() % 2) text[0] = '-';
    if (rng() % 2) text[1 + rng() % 20] = '.';
    const uint8_t* data = buf.place(text);
    InputCursor plain_cur{data, text.size()};
    tamsel::PlainNumber plain{};
    if (!tamsel::read_plain_number(plain_cur, plain)) {
      EXPECT_EQ(plain_cur.next, data);
      continue;
    }
    ++taken;
    InputCursor cur{data, text.size()};
    NumberText number{};
    DecodeError err;
    ASSERT_TRUE(tamsel::scan_number(cur, number, err)) << text;
    ASSERT_EQ(plain_cur.next, cur.next) << text;
    ASSERT_EQ(plain.is_float, number.is_float) << text;
    if (number.is_float) {
      ++floats;
      double d;
      ASSERT_TRUE(tamsel::parse_double(number, d)) << text;
      EXPECT_EQ(bits_of(plain.value), bits_of(d)) << text;
    } else {
      EXPECT_EQ(plain.negative, text[0] == '-') << text;
      const std::string digits(number.start + plain.negative, number.start + number.length);
      EXPECT_EQ(std::to_string(plain.magnitude), digits) << text;
    }
  }
  // Both kinds taken often enough to mean something.
  EXPECT_GT(floats, 10000u);
  EXPECT_GT(taken - floats, 10000u);
}

}  // namespace
