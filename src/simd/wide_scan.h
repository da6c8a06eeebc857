// The plain run of a string in a str's own storage of two or four bytes per
// character, for the decoder's reading of such a str without a UTF-8 copy.
//
// A unit is special when it is not a plain character (simd/plain_chars.h):
// a double quote, a backslash, below 0x20 or a surrogate (a str holding one
// has no UTF-8 form, and that failure belongs to the UTF-8 reading).
// `wide_first_special` returns the index of the first special unit (or
// `length`) and ORs every unit before it into `bits`, whose highest bit then
// gives the narrowest storage that holds the run. Only units in [data, data + length) are read.
//
// Forms: 16 bytes per step with SSE2, 32 with AVX2 and 64 (or 128 for four-
// byte units) with AVX-512 where the processor has them (wide_scan_avx2.h,
// wide_scan_avx512.h, chosen at run time), one unit at a time otherwise
// (`wide_first_special_scalar`, also the tests' reference).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "simd/cpu.h"
#include "simd/plain_chars.h"
#include "simd/wide_scan_avx2.h"
#include "simd/wide_scan_avx512.h"

#if defined(TAMSEL_SIMD_SSE2)
#include <emmintrin.h>
#endif

namespace tamsel {

template <class Unit>
inline size_t wide_first_special_scalar(const Unit* data, size_t length, uint32_t& bits) noexcept {
  uint32_t acc = 0;
  size_t i = 0;
  for (; i < length && plain_char(data[i]); ++i) acc |= data[i];
  bits |= acc;
  return i;
}

#if defined(TAMSEL_SIMD_SSE2)
namespace wide_detail {

// 0xFF in the first `n` (at most 16) bytes, 0 after.
inline __m128i first_bytes(size_t n) noexcept {
  alignas(16) static constexpr uint8_t kWindow[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                      0xFF, 0xFF, 0xFF, 0xFF};
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kWindow + 16 - n));
}

template <class Unit>
inline uint32_t fold_bits(__m128i acc) noexcept {
  acc = _mm_or_si128(acc, _mm_srli_si128(acc, 8));
  acc = _mm_or_si128(acc, _mm_srli_si128(acc, 4));
  const uint32_t word = uint32_t(_mm_cvtsi128_si32(acc));
  return sizeof(Unit) == 2 ? (word | (word >> 16)) & 0xFFFFu : word;
}

}  // namespace wide_detail
#endif

template <class Unit>
inline size_t wide_first_special(const Unit* data, size_t length, uint32_t& bits) noexcept {
  static_assert(sizeof(Unit) == 2 || sizeof(Unit) == 4);
#if defined(TAMSEL_SIMD_SSE2)
  // Most strings end in their first 16 bytes: those take one step here, and
  // only longer ones the call to the wider form.
  constexpr size_t kStep = 16 / sizeof(Unit);
  __m128i acc = _mm_setzero_si128();
  size_t i = 0;
  for (; i + kStep <= length; i += kStep) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const unsigned mask = unsigned(_mm_movemask_epi8(detail::special_lanes(v, Unit{})));
    if (mask != 0) {
      // The lanes before the special unit count; the rest are masked off.
      const size_t plain = size_t(std::countr_zero(mask));
      acc = _mm_or_si128(acc, _mm_and_si128(v, wide_detail::first_bytes(plain)));
      bits |= wide_detail::fold_bits<Unit>(acc);
      return i + plain / sizeof(Unit);
    }
    acc = _mm_or_si128(acc, v);
#if defined(TAMSEL_SIMD_AVX512)
    if (i == 0 && length - kStep >= 32 && kHaveAvx512Bw) {
      bits |= wide_detail::fold_bits<Unit>(acc);
      return kStep + wide_first_special_avx512(data + kStep, length - kStep, bits);
    }
#endif
#if defined(TAMSEL_SIMD_AVX2)
    if (i == 0 && (length - kStep) * sizeof(Unit) >= 64 && kHaveAvx2) {
      bits |= wide_detail::fold_bits<Unit>(acc);
      return kStep + wide_first_special_avx2(data + kStep, length - kStep, bits);
    }
#endif
  }
  bits |= wide_detail::fold_bits<Unit>(acc);
  return i + wide_first_special_scalar(data + i, length - i, bits);
#else
  return wide_first_special_scalar(data, length, bits);
#endif
}

}  // namespace tamsel
