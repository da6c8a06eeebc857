// wide_first_special (simd/wide_scan.h), 64 bytes per test, on processors
// with AVX-512 and its word instructions: compiled for them alone and chosen
// at run time (simd/cpu.h). Same contract and result as the other forms.
//
// A long string of a str's own units is read from memory once, here, and
// the comparisons give their masks straight into mask registers: a step of
// 32 units takes fewer instructions than two of the AVX2 form.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "simd/cpu.h"

#if defined(TAMSEL_SIMD_AVX512)
#include <immintrin.h>

namespace tamsel {
namespace wide_avx512 {

// The special lanes of 32 two-byte units (see simd/plain_chars.h): below
// 0x20, a double quote, a backslash, a surrogate.
[[TAMSEL_AVX512_BW]] inline __mmask32 special_lanes(__m512i v) noexcept {
  return _mm512_cmplt_epu16_mask(v, _mm512_set1_epi16(0x20)) |
         _mm512_cmpeq_epi16_mask(v, _mm512_set1_epi16('"')) |
         _mm512_cmpeq_epi16_mask(v, _mm512_set1_epi16('\\')) |
         _mm512_cmpeq_epi16_mask(_mm512_and_si512(v, _mm512_set1_epi16(short(0xF800))),
                                 _mm512_set1_epi16(short(0xD800)));
}

// The OR of the 32-bit lanes of `acc`, as `bits` takes it for `Unit`.
template <class Unit>
[[TAMSEL_AVX512_BW]] inline uint32_t fold_bits(__m512i acc) noexcept {
  const auto word = static_cast<uint32_t>(_mm512_reduce_or_epi32(acc));
  return sizeof(Unit) == 2 ? (word | (word >> 16)) & 0xFFFFu : word;
}

// The first `n` (at most 32) lanes' bits, for the mask of the plain ones.
[[TAMSEL_AVX512_BW]] inline uint32_t first_lanes(size_t n) noexcept {
  return n >= 32 ? ~uint32_t{0} : (uint32_t{1} << n) - 1;
}

}  // namespace wide_avx512

// For length >= 32 only: the last block overlaps a plain one.
[[TAMSEL_AVX512_BW]] inline size_t wide_first_special_avx512(const uint16_t* data, size_t length,
                                                             uint32_t& bits) noexcept {
  constexpr size_t kStep = 32;
  __m512i acc = _mm512_setzero_si512();
  for (size_t i = 0;; i += kStep) {
    // The units before i are plain and already in acc.
    if (i + kStep > length) i = length - kStep;
    const __m512i v = _mm512_loadu_si512(data + i);
    const __mmask32 special = wide_avx512::special_lanes(v);
    if (special != 0) {
      const auto plain = static_cast<size_t>(std::countr_zero(uint32_t{special}));
      acc = _mm512_or_si512(acc, _mm512_maskz_mov_epi16(wide_avx512::first_lanes(plain), v));
      bits |= wide_avx512::fold_bits<uint16_t>(acc);
      return i + plain;
    }
    acc = _mm512_or_si512(acc, v);
    if (i + kStep == length) break;
  }
  bits |= wide_avx512::fold_bits<uint16_t>(acc);
  return length;
}

// Four-byte units, 32 per step: two vectors packed into one of two-byte units
// to be tested (the unsigned saturation keeps every special unit, all below
// 0x10000, and turns every unit past 0xFFFF into 0xFFFF, a plain one); the
// OR for `bits` is taken of the units themselves. The pack works within each
// 128-bit part, so the found lanes are put back in order before they are
// counted. For length >= 32 only, as above.
[[TAMSEL_AVX512_BW]] inline size_t wide_first_special_avx512(const uint32_t* data, size_t length,
                                                             uint32_t& bits) noexcept {
  constexpr size_t kStep = 32;
  __m512i acc = _mm512_setzero_si512();
  for (size_t i = 0;; i += kStep) {
    if (i + kStep > length) i = length - kStep;
    const __m512i a = _mm512_loadu_si512(data + i);
    const __m512i b = _mm512_loadu_si512(data + i + 16);
    const __m512i packed = _mm512_packus_epi32(a, b);
    if (wide_avx512::special_lanes(packed) != 0) {
      // Quadwords a0-3 b0-3 a4-7 b4-7 ... back to a0-15 b0-15.
      const __m512i order = _mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0);
      const uint32_t special = wide_avx512::special_lanes(_mm512_permutexvar_epi64(order, packed));
      const auto plain = static_cast<size_t>(std::countr_zero(special));
      const uint32_t lanes = wide_avx512::first_lanes(plain);
      acc = _mm512_or_si512(acc, _mm512_maskz_mov_epi32(__mmask16(lanes), a));
      acc = _mm512_or_si512(acc, _mm512_maskz_mov_epi32(__mmask16(lanes >> 16), b));
      bits |= wide_avx512::fold_bits<uint32_t>(acc);
      return i + plain;
    }
    acc = _mm512_or_si512(acc, _mm512_or_si512(a, b));
    if (i + kStep == length) break;
  }
  bits |= wide_avx512::fold_bits<uint32_t>(acc);
  return length;
}

}  // namespace tamsel
#endif
