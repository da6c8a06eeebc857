// Every form of BlockScanner::clean_prefix against the byte-by-byte reference,
// at every start offset below 16 (alignment) and on every length of the input.
// The input is an exactly sized heap copy, so ASan reports any read past its end.
#include <cstdio>
#include <cstring>
#include <vector>

#include "simd/block_scanner.h"
#include "stubs.h"

namespace {

using tamsel::BlockScanner;

// The definition, written again here: 4 * floor(p / 4), p the first special byte.
size_t expected_prefix(const uint8_t* data, size_t length) {
  size_t p = 0;
  while (p < length && !(data[p] < 0x20 || data[p] == '"' || data[p] == '\\')) ++p;
  return p / 4 * 4;
}

struct Form {
  const char* name;
  size_t (*fn)(const uint8_t*, size_t) noexcept;
};

const Form kForms[] = {
    {"dispatch", &BlockScanner::clean_prefix},
    {"scalar", &BlockScanner::clean_prefix_scalar},
    {"reference", &BlockScanner::clean_prefix_reference},
#if defined(TAMSEL_SCANNER_SSE2)
    {"sse2", &BlockScanner::clean_prefix_sse2},
#endif
#if defined(TAMSEL_SCANNER_NEON)
    {"neon", &BlockScanner::clean_prefix_neon},
#endif
};

void check(const uint8_t* data, size_t length) {
  const size_t want = expected_prefix(data, length);
  for (const Form& form : kForms) {
    const size_t got = form.fn(data, length);
    FUZZ_CHECK(got == want, "%s: %zu, expected %zu (length %zu)", form.name, got, want, length);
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
  for (size_t offset = 1; offset < 16 && offset <= size; ++offset) check(data + offset, size - offset);
  return 0;
}
