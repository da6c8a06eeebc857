// format_u64 on random integers (and every shorter digit count) against printf;
// format_float on random bit patterns: the text reads back (glibc strtod,
// correctly rounded) to exactly the same bits, it has the encoder's layout,
// and its digits are the shortest that round-trip, the nearest to the value
// among strings of that length (also the AVX-512 IFMA form, where the
// processor has it). The reference builds the whole expected text
// from printf's correctly rounded digits, so the comparison is of whole texts.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "../cpp/float_reference.h"
#include "ser/number_format.h"
#include "stubs.h"

namespace {

using tamsel_test::reference_text;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t bits = 0;
  std::memcpy(&bits, data, size < 8 ? size : 8);

  // format_u64 on the same bits, and on their shorter prefixes (all digit counts).
  for (uint64_t n = bits;; n /= 10) {
    std::unique_ptr<char[]> digits(new char[tamsel::kMaxU64Digits]);
    const size_t count = tamsel::format_u64(n, digits.get());
    char want[32];
    const int want_count = std::snprintf(want, sizeof want, "%llu", (unsigned long long)n);
    FUZZ_CHECK(count == size_t(want_count) && std::memcmp(digits.get(), want, count) == 0,
               "format_u64(%llu) gave '%.*s'", (unsigned long long)n, int(count < 32 ? count : 32),
               digits.get());
    if (n == 0) break;
  }

  // Short inputs spread over the exponent too, so that small corpora reach
  // subnormals and huge values.
  if (size < 8) bits = (bits << 52) | (bits >> 12) | (bits << 20);
  double x;
  std::memcpy(&x, &bits, 8);
  if (!std::isfinite(x)) return 0;

  // Exactly the documented room: ASan reports any write past 24 bytes.
  std::unique_ptr<char[]> out(new char[tamsel::kMaxFloatText]);
  const size_t length = tamsel::format_float(x, out.get());
  FUZZ_CHECK(length <= tamsel::kMaxFloatText, "length %zu", length);
  const std::string text(out.get(), length);

  char* end = nullptr;
  const double back = std::strtod(text.c_str(), &end);
  FUZZ_CHECK(end == text.c_str() + text.size(), "'%s' is not a whole number text", text.c_str());
  uint64_t back_bits;
  std::memcpy(&back_bits, &back, 8);
  FUZZ_CHECK(back_bits == bits, "'%s' reads back as %016llx, not %016llx", text.c_str(),
             (unsigned long long)back_bits, (unsigned long long)bits);

  const std::string want = reference_text(x);
  FUZZ_CHECK(text == want, "%016llx: '%s', expected '%s'", (unsigned long long)bits, text.c_str(),
             want.c_str());

#if defined(TAMSEL_SIMD_AVX512)
  // The form with AVX-512 IFMA digits, where the processor has it: the same text.
  if (tamsel::kHaveAvx512Ifma) {
    char room[tamsel::kFloatRoom];
    const size_t n = tamsel::format_float_into<true>(x, room);
    FUZZ_CHECK(std::string(room, n) == want, "%016llx: IFMA form '%.*s', expected '%s'",
               (unsigned long long)bits, int(n), room, want.c_str());
  }
#endif
  return 0;
}
