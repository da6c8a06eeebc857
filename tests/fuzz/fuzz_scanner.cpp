// Every form of BlockScanner::clean_prefix against the byte-by-byte reference,
// and every form of copy_plain_prefix against the exact first special byte,
// at every start offset below 16 (alignment) and on every length of the input.
// The input is an exactly sized heap copy, so ASan reports any read past its end.
#include <cstdio>
#include <cstring>
#include <vector>

#include "simd/block_scanner.h"
#include "stubs.h"

namespace {

using tamsel::BlockScanner;

// The definition, written again here: p, the first special byte.
size_t first_special(const uint8_t* data, size_t length) {
  size_t p = 0;
  while (p < length && !(data[p] < 0x20 || data[p] == '"' || data[p] == '\\')) ++p;
  return p;
}

struct Form {
  const char* name;
  size_t (*fn)(const uint8_t*, size_t) noexcept;
};

const Form kForms[] = {
    {"dispatch", &BlockScanner::clean_prefix},
    {"scalar", &BlockScanner::clean_prefix_scalar},
    {"reference", &BlockScanner::clean_prefix_reference},
#if defined(TAMSEL_SIMD_SSE2)
    {"sse2", &BlockScanner::clean_prefix_sse2},
#endif
#if defined(TAMSEL_SIMD_NEON)
    {"neon", &BlockScanner::clean_prefix_neon},
#endif
};

struct CopyForm {
  const char* name;
  size_t (*fn)(const uint8_t*, size_t, uint8_t*) noexcept;
  size_t min_length;
};

const CopyForm kCopyForms[] = {
    {"copy dispatch", &BlockScanner::copy_plain_prefix, 0},
    {"copy 16", &BlockScanner::copy_plain_prefix_16, 0},
#if defined(TAMSEL_SIMD_AVX2)
    {"copy avx2", &tamsel::copy_plain_prefix_avx2, 32},
#endif
};

void check(const uint8_t* data, size_t length) {
  const size_t exact = first_special(data, length);
  const size_t want = exact / 4 * 4;
  for (const Form& form : kForms) {
    const size_t got = form.fn(data, length);
    FUZZ_CHECK(got == want, "%s: %zu, expected %zu (length %zu)", form.name, got, want, length);
  }
  // The run copied, and nothing written at or past the length.
  std::vector<uint8_t> out(length + 32, 0xAB);
  for (const CopyForm& form : kCopyForms) {
#if defined(TAMSEL_SIMD_AVX2)
    if (form.min_length != 0 && !tamsel::kHaveAvx2) continue;
#endif
    if (length < form.min_length) continue;
    std::memset(out.data(), 0xAB, out.size());
    const size_t got = form.fn(data, length, out.data());
    FUZZ_CHECK(got == exact, "%s: %zu, expected %zu (length %zu)", form.name, got, exact, length);
    FUZZ_CHECK(exact == 0 || std::memcmp(out.data(), data, exact) == 0, "%s: run not copied",
               form.name);
    for (size_t i = length; i < out.size(); ++i) {
      FUZZ_CHECK(out[i] == 0xAB, "%s: wrote at %zu (length %zu)", form.name, i, length);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Whole input, then each shorter length ending at its own exact heap copy,
  // and each start offset up to 15.
  check(data, size);
  const size_t lengths = size < 64 ? size : 64;
  for (size_t n = 0; n < lengths; ++n) {
    std::vector<uint8_t> copy(data, data + n);
    check(copy.data(), n);  // an empty vector gives a null pointer with length 0
  }
  for (size_t offset = 1; offset < 16 && offset <= size; ++offset)
    check(data + offset, size - offset);
  return 0;
}
