// The number reader (scan_number, parse_double, integer_object) against the
// reference: grammar, failure kind and position of each number, the end of the
// number text, integer or float; floats converted by glibc's strtod (correctly
// rounded) with the same bits, or refused exactly when they overflow; integers
// taken through the machine-word constructors exactly when they fit, with the
// same value, and otherwise handed whole, NUL-terminated, to PyLong_FromString.
// The input is the bytes from the number's first byte to the end of the input.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "de/number_reader.h"
#include "reference.h"
#include "stubs.h"

namespace {

using Kind = tamsel::DecodeErrorKind;

struct Scan {
  bool ok;
  Kind kind;
  size_t position;  // failure position, or the end of the number text
  bool is_float;
};

// The number grammar, step by step: each byte is consumed before it is tested, so
// ExpectedDigit points one past the offending byte and UnexpectedEof at the end.
Scan reference_scan(const uint8_t* d, size_t n) {
  size_t i = 0;
  bool is_float = false;
  auto eof = [&] { return Scan{false, Kind::UnexpectedEof, n, false}; };
  auto digit = [&] { return Scan{false, Kind::ExpectedDigit, i, false}; };
  uint8_t first = d[i++];
  if (first == '-') {
    if (i == n) return eof();
    first = d[i++];
    if (!reference::is_digit(first)) return digit();
  }
  if (first != '0')
    while (i < n && reference::is_digit(d[i])) ++i;
  if (i < n && d[i] == '.') {
    ++i;
    is_float = true;
    if (i == n) return eof();
    if (!reference::is_digit(d[i++])) return digit();
    while (i < n && reference::is_digit(d[i])) ++i;
  }
  if (i < n && (d[i] == 'e' || d[i] == 'E')) {
    ++i;
    is_float = true;
    if (i == n) return eof();
    if (d[i] == '+' || d[i] == '-') {
      ++i;
      if (i == n) return eof();
    }
    if (!reference::is_digit(d[i++])) return digit();
    while (i < n && reference::is_digit(d[i])) ++i;
  }
  return Scan{true, Kind::UnexpectedEof, i, is_float};
}

// Whether the digit string (no sign, no leading zeros unless "0") is at most `max`.
bool at_most(const std::string& digits, const char* max) {
  const size_t m = std::strlen(max);
  if (digits.size() != m) return digits.size() < m;
  return digits <= max;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || (data[0] != '-' && !reference::is_digit(data[0]))) return 0;

  const Scan want = reference_scan(data, size);
  tamsel::InputCursor cur{data, size};
  tamsel::NumberText text{};
  tamsel::DecodeError err;
  const bool ok = tamsel::scan_number(cur, text, err);
  const size_t position = size - cur.remaining;
  FUZZ_CHECK(ok == want.ok, "scan %s, reference %s", ok ? "ok" : "fails", want.ok ? "ok" : "fails");
  if (!ok) {
    FUZZ_CHECK(err.kind == want.kind && position == want.position,
               "kind %d at %zu, expected %d at %zu", int(err.kind), position, int(want.kind),
               want.position);
    return 0;
  }
  FUZZ_CHECK(text.start == data && text.length == want.position && position == want.position &&
                 text.is_float == want.is_float,
             "text of %zu bytes (float %d), expected %zu (float %d)", text.length,
             int(text.is_float), want.position, int(want.is_float));

  if (text.is_float) {
    double want_value;
    const bool want_ok = reference::float_value(text.start, text.length, want_value);
    double got_value = 12345.0;
    const bool got_ok = tamsel::parse_double(text, got_value);
    FUZZ_CHECK(got_ok == want_ok, "parse_double %s, strtod %s (%g)", got_ok ? "ok" : "refuses",
               want_ok ? "ok" : "overflows", want_value);
    if (got_ok) {
      uint64_t a, b;
      std::memcpy(&a, &got_value, 8);
      std::memcpy(&b, &want_value, 8);
      FUZZ_CHECK(a == b, "parse_double %.17g (%016llx), strtod %.17g (%016llx)", got_value,
                 (unsigned long long)a, want_value, (unsigned long long)b);
    }
    return 0;
  }

  const std::string whole(reinterpret_cast<const char*>(text.start), text.length);
  const bool negative = whole[0] == '-';
  const std::string digits = negative ? whole.substr(1) : whole;
  fuzz_stub::last_integer = {};
  PyObject* value = tamsel::integer_object(text, err);
  FUZZ_CHECK(value != nullptr, "integer_object failed");
  const auto& call = fuzz_stub::last_integer;
  if (!negative && at_most(digits, "18446744073709551615")) {
    FUZZ_CHECK(call.kind == fuzz_stub::IntegerCall::Unsigned &&
                   call.u == std::strtoull(digits.c_str(), nullptr, 10),
               "'%s': call %d, value %llu", whole.c_str(), int(call.kind), call.u);
  } else if (negative && at_most(digits, "9223372036854775808")) {
    errno = 0;
    const long long v = std::strtoll(whole.c_str(), nullptr, 10);
    FUZZ_CHECK(call.kind == fuzz_stub::IntegerCall::Signed && call.s == v && errno == 0,
               "'%s': call %d, value %lld", whole.c_str(), int(call.kind), call.s);
  } else {
    FUZZ_CHECK(call.kind == fuzz_stub::IntegerCall::Text && call.text == whole,
               "'%s': call %d, text '%s'", whole.c_str(), int(call.kind), call.text.c_str());
  }
  return 0;
}
