// Copying characters into a wider storage: 1-byte characters to 2 or 4
// bytes, 2-byte characters to 4, each keeping its value (the interpreter's
// own widening of a str's storage). Reads exactly `n` characters at `from`
// and writes exactly `n` at `to`; the two must not overlap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/cpu.h"

#if defined(TAMSEL_SIMD_SSE2)
#include <emmintrin.h>
#if defined(TAMSEL_SIMD_AVX2)
#include <immintrin.h>
#endif
#elif defined(TAMSEL_SIMD_NEON)
#include <arm_neon.h>
#endif

namespace tamsel {

#if defined(TAMSEL_SIMD_AVX2)
namespace detail {
// The leading whole blocks of 16 characters, widened with AVX2; returns how
// many characters that is.
[[gnu::target("avx2")]] inline size_t widen_avx2(const uint8_t* from, size_t n,
                                                 uint16_t* to) noexcept {
  size_t i = 0;
  // The bound keeps the 16-byte load and the 32-byte store inside the n characters. With n = 37
  // the loop runs at 0 and 16 and returns 32, leaving five characters to the caller.
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), _mm256_cvtepu8_epi16(v));
  }
  return i;
}
// Sixteen characters grow to 64 bytes here, so each block needs two 32-byte stores.
[[gnu::target("avx2")]] inline size_t widen_avx2(const uint8_t* from, size_t n,
                                                 uint32_t* to) noexcept {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), _mm256_cvtepu8_epi32(v));
    // The conversion reads only the low 8 bytes of its operand, so the shift brings characters 8
    // to 15 down there first.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i + 8),
                        _mm256_cvtepu8_epi32(_mm_srli_si128(v, 8)));
  }
  return i;
}
[[gnu::target("avx2")]] inline size_t widen_avx2(const uint16_t* from, size_t n,
                                                 uint32_t* to) noexcept {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i),
                        _mm256_cvtepu16_epi32(_mm256_castsi256_si128(v)));
    // The high half of the register holds characters 8 to 15, the low half having gone out in the
    // store above.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i + 8),
                        _mm256_cvtepu16_epi32(_mm256_extracti128_si256(v, 1)));
  }
  return i;
}
}  // namespace detail
#endif

namespace detail {
// How many leading characters a wider vector form took, where the processor
// has one.
template <class From, class To>
inline size_t widen_wider_first(const From* from, size_t n, To* to) noexcept {
#if defined(TAMSEL_SIMD_AVX2)
  // The types of `from` and `to` pick the overload. The count returned is a multiple of 16 and can
  // be short of n, so the caller must go on from it.
  if (kHaveAvx2) return widen_avx2(from, n, to);
#endif
  (void)from, (void)n, (void)to;
  // Zero makes the caller's own loops start at the first character.
  return 0;
}
}  // namespace detail

// All stages share `i`, the number of characters already written: each goes on where the one
// before stopped, and the scalar loop ends the copy for any n, zero included.
inline void widen(const uint8_t* from, size_t n, uint16_t* to) noexcept {
  size_t i = 0;
#if defined(TAMSEL_SIMD_SSE2)
  i = detail::widen_wider_first(from, n, to);
  const __m128i zero = _mm_setzero_si128();
  // After the AVX2 form fewer than 16 characters remain, so this loop does work only where that
  // form was not taken.
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    // Interleaving with zero puts a zero byte above each character in little-endian order: 0xE9
    // becomes the bytes E9 00, the unit 0x00E9. Characters from 0x80 up are therefore not
    // sign-extended.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 8), _mm_unpackhi_epi8(v, zero));
  }
#elif defined(TAMSEL_SIMD_NEON)
  for (; i + 16 <= n; i += 16) {
    const uint8x16_t v = vld1q_u8(from + i);
    vst1q_u16(to + i, vmovl_u8(vget_low_u8(v)));
    vst1q_u16(to + i + 8, vmovl_high_u8(v));
  }
#endif
  for (; i < n; ++i) to[i] = from[i];
}

inline void widen(const uint8_t* from, size_t n, uint32_t* to) noexcept {
  size_t i = 0;
#if defined(TAMSEL_SIMD_SSE2)
  i = detail::widen_wider_first(from, n, to);
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    // Widening by four takes two interleavings, bytes to 16-bit units and those to 32-bit ones.
    // `lo` carries characters 0 to 7 and `hi` 8 to 15, so the four stores below must keep this
    // order.
    const __m128i lo = _mm_unpacklo_epi8(v, zero);
    const __m128i hi = _mm_unpackhi_epi8(v, zero);
    // `out` counts in 16-byte vectors, so out + 1 is the same place as to + i + 4.
    auto* out = reinterpret_cast<__m128i*>(to + i);
    _mm_storeu_si128(out, _mm_unpacklo_epi16(lo, zero));
    _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(lo, zero));
    _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(hi, zero));
    _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(hi, zero));
  }
#elif defined(TAMSEL_SIMD_NEON)
  for (; i + 16 <= n; i += 16) {
    const uint8x16_t v = vld1q_u8(from + i);
    const uint16x8_t lo = vmovl_u8(vget_low_u8(v));
    const uint16x8_t hi = vmovl_high_u8(v);
    vst1q_u32(to + i, vmovl_u16(vget_low_u16(lo)));
    vst1q_u32(to + i + 4, vmovl_high_u16(lo));
    vst1q_u32(to + i + 8, vmovl_u16(vget_low_u16(hi)));
    vst1q_u32(to + i + 12, vmovl_high_u16(hi));
  }
#endif
  for (; i < n; ++i) to[i] = from[i];
}

inline void widen(const uint16_t* from, size_t n, uint32_t* to) noexcept {
  size_t i = 0;
#if defined(TAMSEL_SIMD_SSE2)
  i = detail::widen_wider_first(from, n, to);
  const __m128i zero = _mm_setzero_si128();
  // A 16-byte register holds only eight of these characters, so this loop can still run once after
  // the AVX2 form. For n = 29 that form takes 16, this loop 8 and the scalar loop the last 5.
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_unpacklo_epi16(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 4), _mm_unpackhi_epi16(v, zero));
  }
#elif defined(TAMSEL_SIMD_NEON)
  for (; i + 8 <= n; i += 8) {
    const uint16x8_t v = vld1q_u16(from + i);
    vst1q_u32(to + i, vmovl_u16(vget_low_u16(v)));
    vst1q_u32(to + i + 4, vmovl_high_u16(v));
  }
#endif
  for (; i < n; ++i) to[i] = from[i];
}

}  // namespace tamsel
