// wide_first_special (simd/wide_scan.h), 64 bytes per test, on processors
// with AVX-512 and its word instructions: compiled for them alone and chosen
// at run time (simd/cpu.h). Same contract and result as the other forms.
//
// The comparisons give their masks straight into mask registers: a step of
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

// For length >= 32 only: the last block overlaps a plain one. Four-byte
// units, 32 per step as well: two vectors packed into one of two-byte units
// to be tested (the unsigned saturation keeps every special unit, all below
// 0x10000, and turns every unit past 0xFFFF into 0xFFFF, a plain one); the
// OR for `bits` is taken of the units themselves. The pack works within each
// 128-bit part, so the found lanes are put back in order before they are
// counted.
template <class Unit>
[[TAMSEL_AVX512_BW]] inline size_t wide_first_special_avx512(const Unit* data, size_t length,
                                                             uint32_t& bits) noexcept {
  static_assert(sizeof(Unit) == 2 || sizeof(Unit) == 4);
  constexpr bool kFour = sizeof(Unit) == 4;
  constexpr size_t kStep = 32;
  __m512i acc = _mm512_setzero_si512();
  for (size_t i = 0;; i += kStep) {
    // The units before i are plain and already in acc.
    if (i + kStep > length) i = length - kStep;
    const __m512i low = _mm512_loadu_si512(data + i);
    __m512i high = _mm512_setzero_si512();
    __m512i tested = low;
    if constexpr (kFour) {
      high = _mm512_loadu_si512(data + i + 16);
      tested = _mm512_packus_epi32(low, high);
    }
    if (wide_avx512::special_lanes(tested) != 0) {
      if constexpr (kFour) {
        // Quadwords a0-3 b0-3 a4-7 b4-7 ... back to a0-15 b0-15.
        tested = _mm512_permutexvar_epi64(_mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0), tested);
      }
      const uint32_t special = wide_avx512::special_lanes(tested);
      const auto plain = static_cast<size_t>(std::countr_zero(special));
      const uint32_t lanes = wide_avx512::first_lanes(plain);
      if constexpr (kFour) {
        acc = _mm512_or_si512(acc, _mm512_maskz_mov_epi32(__mmask16(lanes), low));
        acc = _mm512_or_si512(acc, _mm512_maskz_mov_epi32(__mmask16(lanes >> 16), high));
      } else {
        acc = _mm512_or_si512(acc, _mm512_maskz_mov_epi16(lanes, low));
      }
      bits |= wide_avx512::fold_bits<Unit>(acc);
      return i + plain;
    }
    acc = _mm512_or_si512(acc, _mm512_or_si512(low, high));
    if (i + kStep == length) break;
  }
  bits |= wide_avx512::fold_bits<Unit>(acc);
  return length;
}

}  // namespace tamsel
#endif
