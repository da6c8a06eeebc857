// The number reader: RFC 8259's number grammar, integers of any size, and
// correctly rounded floats.
//
// Failure positions follow from one rule: a byte is consumed before it is
// tested, so ExpectedDigit points one past the offending byte, while
// UnexpectedEof points at the end of the input. Conversion failures (a float
// that overflows, an integer the interpreter refuses) point just past the
// number, where the scan left the cursor.
#pragma once

#include <Python.h>

#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "de/cursor.h"
#include "de/decimal_to_double.h"
#include "de/decode_error.h"

namespace tamsel {

// The exact bytes of one number in the input.
struct NumberText {
  const uint8_t* start;
  size_t length;
  bool is_float;  // has a fraction or an exponent
  // Offsets from `start`: just past the integer digits, and just past the
  // fraction's digits (equal to integer_end when there is no fraction).
  size_t integer_end;
  size_t fraction_end;
  // The digits of the integer and fraction parts read as one decimal number,
  // modulo 2^64: exact whenever at most 19 digits follow the leading zeros,
  // which is when the converters use it.
  uint64_t digits_value;
};

namespace number_detail {

// A byte of the result is nonzero exactly where `word` (eight input bytes,
// the first in memory lowest) holds a byte that is not an ASCII digit: after
// XOR with '0' a digit is 0 to 9, its high nibble zero and its low nibble
// plus 6 below 0x10; no sum carries out of its byte.
inline uint64_t non_digit_bytes(uint64_t word) noexcept {
  const uint64_t x = word ^ 0x3030303030303030ull;
  return (x & 0xF0F0F0F0F0F0F0F0ull) |
         (((x & 0x0F0F0F0F0F0F0F0Full) + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull);
}

// `value` taking on the first `k` (at most 7) bytes of `word` (eight bytes,
// the first in memory lowest) as further decimal digits.
inline uint64_t take_digits(uint64_t value, uint64_t word, size_t k) noexcept {
  using namespace decimal_detail;
  // Shifted so that the k digits are the word's last bytes, zeros before
  // them (a zero byte reads as the digit 0); in two steps, so that k == 0
  // shifts everything out without shifting by 64.
  return value * kPow10[k] + eight_digits_value((word << (8 * (7 - k))) << 8);
}

// Number of ASCII digits at the start of [p, end), which `value` takes on as
// further decimal digits (value * 10^n + theirs, modulo 2^64) when kTake is
// set. Reads only that range, eight bytes at a time; the last fewer than
// eight bytes of a run that began at least eight bytes before `end` are read
// as the range's last word.
template <bool kTake>
inline size_t digit_run_length(const uint8_t* p, const uint8_t* end, uint64_t& value) noexcept {
  using decimal_detail::load_word;
  const uint8_t* q = p;
  if constexpr (std::endian::native == std::endian::little) {
    while (end - q >= 8) {
      const uint64_t word = load_word(q);
      if (const uint64_t other = non_digit_bytes(word)) {
        const size_t k = static_cast<size_t>(std::countr_zero(other)) >> 3;
        if constexpr (kTake) value = take_digits(value, word, k);
        return static_cast<size_t>(q - p) + k;
      }
      if constexpr (kTake) value = value * 100000000 + decimal_detail::eight_digits_value(word);
      q += 8;
    }
    if (q != end && end - p >= 8) {
      // The bytes before q in this word (digits already taken) shifted out;
      // the zero bytes shifted in count as non-digits, so a flag is found.
      const uint64_t word = load_word(end - 8) >> (8 * (q - (end - 8)));
      const size_t k = static_cast<size_t>(std::countr_zero(non_digit_bytes(word))) >> 3;
      if constexpr (kTake) value = take_digits(value, word, k);
      return static_cast<size_t>(q - p) + k;
    }
  }
  for (; q != end && static_cast<uint8_t>(*q - '0') < 10; ++q) {
    if constexpr (kTake) value = value * 10 + (*q - '0');
  }
  return static_cast<size_t>(q - p);
}

inline bool is_digit(uint8_t b) noexcept {
  return uint8_t(b - '0') < 10;
}

template <bool kTake>
inline void skip_digits(InputCursor& cur, uint64_t& value) noexcept {
  cur.advance(digit_run_length<kTake>(cur.next, cur.next + cur.remaining, value));
}

// Consumes the byte under the cursor (there is one) and then any digits after
// it, which `value` takes on when kTake is set; false with ExpectedDigit when
// that byte is not a digit.
template <bool kTake>
inline bool digit_run(InputCursor& cur, DecodeError& err, uint64_t& value) noexcept {
  const uint8_t b = cur.peek();
  cur.advance();
  if (!is_digit(b)) {
    err.kind = DecodeErrorKind::ExpectedDigit;
    return false;
  }
  if constexpr (kTake) value = value * 10 + (b - '0');
  skip_digits<kTake>(cur, value);
  return true;
}

inline bool fail_eof(DecodeError& err) noexcept {
  err.kind = DecodeErrorKind::UnexpectedEof;
  return false;
}

// Integers beyond the machine word: the interpreter converts the text, which
// needs a NUL terminator and so a copy. New reference, or nullptr with err set.
[[gnu::noinline]] inline PyObject* big_integer_object(const uint8_t* text, size_t length,
                                                      DecodeError& err) noexcept {
  char* buffer = static_cast<char*>(PyMem_Malloc(length + 1));
  if (buffer == nullptr) {
    PyErr_NoMemory();
    err.take_python_error();
    return nullptr;
  }
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  PyObject* value = PyLong_FromString(buffer, nullptr, 10);
  PyMem_Free(buffer);
  if (value == nullptr) err.take_python_error();
  return value;
}

[[gnu::noinline]] inline PyObject* small_integer_failed(DecodeError& err) noexcept {
  err.take_internal_failure();
  return nullptr;
}

}  // namespace number_detail

// Cursor at '-' or a digit. On success the cursor is at the first byte after the
// number; on failure err.kind is UnexpectedEof or ExpectedDigit and the cursor
// is at the failure position.
//
// With kTakeValue the digits are taken into `digits_value` as they are found,
// so that the converters need not read them again; without it (validation,
// which converts hardly any number) it is left 0: see with_digits_value.
template <bool kTakeValue = true>
inline bool scan_number(InputCursor& cur, NumberText& out, DecodeError& err) noexcept {
  using namespace number_detail;
  const uint8_t* start = cur.next;
  bool is_float = false;
  uint8_t first = cur.peek();
  cur.advance();
  if (first == '-') {
    if (cur.at_end()) return fail_eof(err);
    first = cur.peek();
    cur.advance();
    if (!is_digit(first)) {
      err.kind = DecodeErrorKind::ExpectedDigit;
      return false;
    }
  }
  uint64_t value = kTakeValue ? first - '0' : 0;
  // A leading 0 is the whole integer part: `01` is the number 0 and a stray 1.
  if (first != '0') skip_digits<kTakeValue>(cur, value);
  const size_t integer_end = size_t(cur.next - start);
  if (!cur.at_end() && cur.peek() == '.') {
    cur.advance();
    is_float = true;
    if (cur.at_end()) return fail_eof(err);
    if (!digit_run<kTakeValue>(cur, err, value)) return false;
  }
  const size_t fraction_end = size_t(cur.next - start);
  if (!cur.at_end() && (cur.peek() | 0x20) == 'e') {
    cur.advance();
    is_float = true;
    if (cur.at_end()) return fail_eof(err);
    if (cur.peek() == '+' || cur.peek() == '-') {
      cur.advance();
      if (cur.at_end()) return fail_eof(err);
    }
    uint64_t exponent = 0;  // read again, with its sign, where it is needed
    if (!digit_run<false>(cur, err, exponent)) return false;
  }
  out = {start, size_t(cur.next - start), is_float, integer_end, fraction_end, value};
  return true;
}

// The decimal exponent of the leading nonzero digit of a float text from
// scan_number: the value lies in [10**e, 10**(e + 1)). For a text whose digits
// are all zero it is some number the callers need not tell apart (they ask
// only about values that do not fit a double, and zero fits). An exponent too
// long to count saturates, which cannot change the sign of e or of e - 308
// against any digit count an input can hold.
inline int64_t leading_exponent(const NumberText& text) noexcept {
  using number_detail::is_digit;
  const uint8_t* p = text.start + (text.start[0] == '-');
  const uint8_t* const integer_end = text.start + text.integer_end;
  int64_t lead;
  if (*p != '0') {
    lead = int64_t(integer_end - p) - 1;
  } else if (text.fraction_end != text.integer_end) {
    // "0.", then the zeros before the fraction's first nonzero digit.
    const uint8_t* const fraction = integer_end + 1;
    const uint8_t* const fraction_end = text.start + text.fraction_end;
    const uint8_t* q = fraction;
    while (q != fraction_end && *q == '0') ++q;
    lead = -int64_t(q - fraction) - 1;
  } else {
    lead = 0;  // the value is zero
  }
  const uint8_t* const end = text.start + text.length;
  p = text.start + text.fraction_end;
  if (p == end) return lead;
  ++p;  // 'e' or 'E'
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  constexpr int64_t kSaturated = int64_t{1} << 56;
  int64_t exponent = 0;
  for (; p != end && is_digit(*p); ++p) {
    if (exponent < kSaturated) exponent = exponent * 10 + (*p - '0');
  }
  return negative ? lead - exponent : lead + exponent;
}

namespace number_detail {
// std::from_chars is correctly rounded and ignores the locale. It reports
// overflow and underflow alike as result_out_of_range and leaves the value
// untouched, so the text itself tells the two apart.
inline bool parse_double_general(const NumberText& text, double& out) noexcept {
  const char* first = reinterpret_cast<const char*>(text.start);
  const char* last = first + text.length;
  double value;
  const std::from_chars_result result = std::from_chars(first, last, value);
  if (result.ec == std::errc() && result.ptr == last) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    if ((bits & 0x7FFFFFFFFFFFFFFFull) > 0x7FEFFFFFFFFFFFFFull) return false;
    out = value;
    return true;
  }
  if (result.ec == std::errc::result_out_of_range && result.ptr == last &&
      leading_exponent(text) < 0) {
    out = text.start[0] == '-' ? -0.0 : 0.0;
    return true;
  }
  return false;
}
}  // namespace number_detail

// A text scanned without taking its digits' value, with that value, read by
// the scan's own digit reader over the integer and fraction digits.
inline NumberText with_digits_value(NumberText text) noexcept {
  using number_detail::digit_run_length;
  const uint8_t* const integer_end = text.start + text.integer_end;
  uint64_t value = 0;
  digit_run_length<true>(text.start + (text.start[0] == '-'), integer_end, value);
  if (text.fraction_end != text.integer_end) {
    digit_run_length<true>(integer_end + 1, text.start + text.fraction_end, value);
  }
  text.digits_value = value;
  return text;
}

// Correctly rounded conversion of a float text from scan_number (round to
// nearest, ties to even, any number of digits); false when the result is
// infinite (the caller reports InvalidNumber). A result too small for a double
// is zero with the text's sign, so `-1e-400` is -0.0. The common texts take the
// fast path of decimal_to_double.h, the rest std::from_chars.
inline bool parse_double(const NumberText& text, double& out) noexcept {
  return decimal_to_double(text.start, text.length, text.integer_end, text.fraction_end,
                           text.digits_value, out) ||
         number_detail::parse_double_general(text, out);
}

// The common number texts: an optional '-', 1 to 19 integer digits (no
// leading zero before another), and either nothing more (an integer that a
// machine word holds with its sign) or '.' and fraction digits, at most 19
// digits in all and no exponent (a float, converted here). The digits are
// read a word at a time. True with the cursor past the text and `out`
// filled, as scan_number and the converters would give; false, the cursor
// untouched, for every other text and wherever fewer than 56 bytes remain
// (the words may reach past the text): scan_number then reads it.
struct PlainNumber {
  bool is_float;
  bool negative;
  uint64_t magnitude;  // an integer's
  double value;        // a float's
};

namespace number_detail {
// The value of the digits at the start of `p` (read as up to three words)
// taken on by `value`; their count, or kTooMany when there are 24 or more.
inline constexpr size_t kTooMany = 24;
inline size_t plain_digits(const uint8_t* p, uint64_t& value) noexcept {
  using decimal_detail::eight_digits_value;
  using decimal_detail::load_word;
  for (size_t count = 0; count != kTooMany; count += 8) {
    const uint64_t word = load_word(p + count);
    if (const uint64_t flags = non_digit_bytes(word)) {
      const size_t more = static_cast<size_t>(std::countr_zero(flags)) >> 3;
      value = take_digits(value, word, more);
      return count + more;
    }
    value = value * 100000000 + eight_digits_value(word);
  }
  return kTooMany;
}
}  // namespace number_detail

inline bool read_plain_number(InputCursor& cur, PlainNumber& out) noexcept {
  using namespace number_detail;
  if (cur.remaining < 56) return false;
  const uint8_t* const start = cur.next;
  const bool negative = *start == '-';
  const uint8_t* const integer = start + negative;
  uint64_t value = 0;
  const size_t integer_digits = plain_digits(integer, value);
  if (integer_digits - 1 >= 19 || (integer[0] == '0' && integer_digits > 1)) return false;
  const uint8_t after_integer = integer[integer_digits];
  if (after_integer != '.') {
    if ((after_integer | 0x20) == 'e' || (negative && value > uint64_t{1} << 63)) return false;
    out.is_float = false;
    out.negative = negative;
    out.magnitude = value;
    cur.advance(static_cast<size_t>(integer + integer_digits - start));
    return true;
  }
  const uint8_t* const fraction = integer + integer_digits + 1;
  const size_t fraction_digits = plain_digits(fraction, value);
  if (fraction_digits == 0 || integer_digits + fraction_digits > 19 ||
      (fraction[fraction_digits] | 0x20) == 'e') {
    return false;  // "1." ends or goes on wrongly, too many digits, an exponent
  }
  out.value = fraction_to_double(value, fraction_digits, negative);
  out.is_float = true;
  cur.advance(static_cast<size_t>(fraction + fraction_digits - start));
  return true;
}

// A new int for a magnitude that a machine word holds with its sign (when
// negative, at most 2**63); nullptr with err set on failure.
inline PyObject* word_integer_object(uint64_t magnitude, bool negative, DecodeError& err) noexcept {
  // 0 - magnitude in unsigned arithmetic is the value's two's complement,
  // -9223372036854775808 included.
  PyObject* value = negative ? PyLong_FromLongLong(static_cast<int64_t>(0 - magnitude))
                             : PyLong_FromUnsignedLongLong(magnitude);
  if (value == nullptr) return number_detail::small_integer_failed(err);
  return value;
}

// Building: a new int for a grammar-valid integer text; nullptr on failure with
// err set (PythonError, or an internal failure).
//
// Everything from -9223372036854775808 to 18446744073709551615 is accumulated
// in a machine word; only texts beyond that go through the interpreter's text
// conversion. Up to 19 digits no overflow is possible (below 10**19 < 2**64),
// so those are the value the scan took on.
inline PyObject* integer_object(const NumberText& number, DecodeError& err) noexcept {
  using namespace number_detail;
  const uint8_t* const text = number.start;
  const size_t length = number.length;
  const bool negative = text[0] == '-';
  const size_t digits = length - negative;
  if (digits <= 19) {
    if (negative && number.digits_value > uint64_t{1} << 63) {
      return big_integer_object(text, length, err);
    }
    return word_integer_object(number.digits_value, negative, err);
  }
  if (!negative && digits == 20) {
    uint64_t v = 0;
    for (size_t i = 0; i < length; ++i) {
      if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, text[i] - '0', &v)) {
        return big_integer_object(text, length, err);
      }
    }
    return word_integer_object(v, false, err);
  }
  return big_integer_object(text, length, err);
}

}  // namespace tamsel
