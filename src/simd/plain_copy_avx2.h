// The encoder's plain-run copy, 32 bytes per step, on processors with AVX2.
//
// Compiled for AVX2 alone and chosen at run time (simd/cpu.h). Same contract
// and result as BlockScanner::copy_plain_prefix: the index of the first special
// byte (or `length`), the bytes before it copied to `out`, nothing written at
// or past out + length. For `length` >= 32 only.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "simd/cpu.h"

#if defined(TAMSEL_SIMD_AVX2)
#include <immintrin.h>

namespace tamsel {

[[gnu::target("avx2")]] inline unsigned avx2_special_mask(__m256i v) noexcept {
  const __m256i quote = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x22));
  const __m256i backslash = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x5C));
  // Unsigned b < 0x20 is min(b, 0x1F) == b.
  const __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x1F)), v);
  return static_cast<unsigned>(
      _mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(quote, backslash), control)));
}

[[gnu::target("avx2")]] inline size_t copy_plain_prefix_avx2(const uint8_t* data, size_t length,
                                                             uint8_t* out) noexcept {
  size_t i = 0;
  for (; i + 32 <= length; i += 32) {
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), block);
    const unsigned mask = avx2_special_mask(block);
    if (mask != 0) return i + static_cast<size_t>(std::countr_zero(mask));
  }
  if (i == length) return i;
  // The last 32 bytes, overlapping a plain block: a flag lies at or after i.
  const size_t base = length - 32;
  const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + base));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + base), block);
  const unsigned mask = avx2_special_mask(block);
  return mask != 0 ? base + static_cast<size_t>(std::countr_zero(mask)) : length;
}

}  // namespace tamsel
#endif
