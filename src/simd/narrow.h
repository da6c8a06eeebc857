// Copying characters into a narrower storage: 4-byte characters to 2 or 1
// bytes, 2-byte ones to 1, where every character fits the narrower storage
// (the caller knows it from the OR of the characters). Writes exactly `n`
// characters at `to`; reads `n` at `from`, or 16 where `readable` (the
// characters that may be read from `from`, at least `n`) allows it and `n` is
// smaller. The two must not overlap.
//
// Forms: 32 characters per step with AVX2 where the processor has it (chosen
// at run time), then 16 per step with SSE2, the last step overlapping the one
// before it; one character at a time otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/cpu.h"
#include "simd/small_copy.h"

#if defined(TAMSEL_SIMD_SSE2)
#include <emmintrin.h>
#if defined(TAMSEL_SIMD_AVX2)
#include <immintrin.h>
#endif
#endif

namespace tamsel {

namespace narrow_detail {

#if defined(TAMSEL_SIMD_SSE2)
// Sixteen characters, narrowed.
inline void narrow16(uint8_t* to, const uint16_t* from) noexcept {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 8));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_packus_epi16(a, b));
}
inline void narrow16(uint8_t* to, const uint32_t* from) noexcept {
  const __m128i* v = reinterpret_cast<const __m128i*>(from);
  const __m128i a = _mm_packs_epi32(_mm_loadu_si128(v), _mm_loadu_si128(v + 1));
  const __m128i b = _mm_packs_epi32(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_packus_epi16(a, b));
}
// Without an unsigned 32-to-16 pack in SSE2: shifted into the signed range
// and back.
inline void narrow16(uint16_t* to, const uint32_t* from) noexcept {
  const __m128i bias32 = _mm_set1_epi32(0x8000);
  const __m128i bias16 = _mm_set1_epi16(int16_t(0x8000));
  const __m128i* v = reinterpret_cast<const __m128i*>(from);
  for (int half = 0; half < 2; ++half) {
    const __m128i a = _mm_sub_epi32(_mm_loadu_si128(v + 2 * half), bias32);
    const __m128i b = _mm_sub_epi32(_mm_loadu_si128(v + 2 * half + 1), bias32);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 8 * half),
                     _mm_add_epi16(_mm_packs_epi32(a, b), bias16));
  }
}
#endif

#if defined(TAMSEL_SIMD_AVX2)
// The packs work within each 128-bit half; the permutation of 64-bit parts
// puts the characters back in their order. Each returns how many leading
// characters it narrowed (whole blocks of 32).
[[gnu::target("avx2")]] inline __m256i load32(const void* p) noexcept {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
[[gnu::target("avx2")]] inline size_t narrow_avx2(uint8_t* to, const uint16_t* from,
                                                  size_t n) noexcept {
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i packed = _mm256_packus_epi16(load32(from + i), load32(from + i + 16));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), _mm256_permute4x64_epi64(packed, 0xD8));
  }
  return i;
}
[[gnu::target("avx2")]] inline size_t narrow_avx2(uint8_t* to, const uint32_t* from,
                                                  size_t n) noexcept {
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    // a: 0-3 8-11 4-7 12-15 (in 16-bit halves), b the same for 16-31; the
    // byte pack then gives 0-3 8-11 16-19 24-27 4-7 12-15 20-23 28-31 in
    // 4-byte groups, which the permutation of 32-bit parts sorts.
    const __m256i a = _mm256_packus_epi32(load32(from + i), load32(from + i + 8));
    const __m256i b = _mm256_packus_epi32(load32(from + i + 16), load32(from + i + 24));
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i),
                        _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), order));
  }
  return i;
}
[[gnu::target("avx2")]] inline size_t narrow_avx2(uint16_t* to, const uint32_t* from,
                                                  size_t n) noexcept {
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    for (size_t half = 0; half < 32; half += 16) {
      const __m256i packed =
          _mm256_packus_epi32(load32(from + i + half), load32(from + i + half + 8));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i + half),
                          _mm256_permute4x64_epi64(packed, 0xD8));
    }
  }
  return i;
}
#endif

}  // namespace narrow_detail

template <class To, class From>
inline void narrow(To* to, const From* from, size_t n, [[maybe_unused]] size_t readable) noexcept {
  static_assert(sizeof(To) < sizeof(From));
#if defined(TAMSEL_SIMD_SSE2)
  if (n >= 16) {
    size_t i = 0;
#if defined(TAMSEL_SIMD_AVX2)
    if (n >= 32 && kHaveAvx2) i = narrow_detail::narrow_avx2(to, from, n);
#endif
    for (; i + 16 < n; i += 16) narrow_detail::narrow16(to + i, from + i);
    narrow_detail::narrow16(to + n - 16, from + n - 16);
    return;
  }
  if (readable >= 16) {
    // A short run with input after it: narrowed as a whole block, of which
    // its own characters are copied.
    To block[16];
    narrow_detail::narrow16(block, from);
    copy_bytes(to, block, n * sizeof(To));
    return;
  }
#endif
#pragma GCC unroll 1
  for (size_t i = 0; i < n; ++i) to[i] = To(from[i]);
}

}  // namespace tamsel
