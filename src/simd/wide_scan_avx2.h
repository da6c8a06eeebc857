// wide_first_special (simd/wide_scan.h), 32 bytes per step, on processors
// with AVX2: compiled for AVX2 alone and chosen at run time (simd/cpu.h).
// Same contract and result as the other forms.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "simd/cpu.h"
#include "simd/plain_chars.h"

#if defined(TAMSEL_SIMD_AVX2)
#include <immintrin.h>

namespace tamsel {
namespace wide_avx2 {

// 0xFF in the first `n` (at most 32) bytes, 0 after.
[[gnu::target("avx2")]] inline __m256i first_bytes(size_t n) noexcept {
  alignas(32) static constexpr uint8_t kWindow[64] = {
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kWindow + 32 - n));
}

template <class Unit>
[[gnu::target("avx2")]] inline uint32_t fold_bits(__m256i acc) noexcept {
  __m128i x = _mm_or_si128(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  x = _mm_or_si128(x, _mm_srli_si128(x, 8));
  x = _mm_or_si128(x, _mm_srli_si128(x, 4));
  const uint32_t word = uint32_t(_mm_cvtsi128_si32(x));
  return sizeof(Unit) == 2 ? (word | (word >> 16)) & 0xFFFFu : word;
}

}  // namespace wide_avx2

// For length * sizeof(Unit) >= 64 only: the last block overlaps a plain one.
template <class Unit>
[[gnu::target("avx2")]] inline size_t wide_first_special_avx2(const Unit* data, size_t length,
                                                              uint32_t& bits) noexcept {
  constexpr size_t kStep = 32 / sizeof(Unit);
  __m256i acc = _mm256_setzero_si256();
  for (size_t i = 0;; i += kStep) {
    // The units before i are plain and already in acc.
    if (i + kStep > length) i = length - kStep;
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    const unsigned mask = unsigned(_mm256_movemask_epi8(detail::special_lanes(v, Unit{})));
    if (mask != 0) {
      const size_t plain = size_t(std::countr_zero(mask));
      acc = _mm256_or_si256(acc, _mm256_and_si256(v, wide_avx2::first_bytes(plain)));
      bits |= wide_avx2::fold_bits<Unit>(acc);
      return i + plain / sizeof(Unit);
    }
    acc = _mm256_or_si256(acc, v);
    if (i + kStep == length) break;
  }
  bits |= wide_avx2::fold_bits<Unit>(acc);
  return length;
}

// Four-byte units, sixteen per step, packed into one vector of two-byte
// units to be tested (detail::pack_to_test); the OR for `bits` is taken of
// the units themselves. For length >= 16 only (64 bytes, as above).
[[gnu::target("avx2")]] inline size_t wide_first_special_avx2(const uint32_t* data, size_t length,
                                                              uint32_t& bits) noexcept {
  constexpr size_t kStep = 16;
  __m256i acc = _mm256_setzero_si256();
  for (size_t i = 0;; i += kStep) {
    // The units before i are plain and already in acc.
    if (i + kStep > length) i = length - kStep;
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 8));
    // The permutation puts the packed units back in their order.
    const __m256i packed = _mm256_permute4x64_epi64(detail::pack_to_test(a, b), 0xD8);
    const unsigned mask = unsigned(_mm256_movemask_epi8(detail::special_lanes(packed, uint16_t{})));
    if (mask != 0) {
      const size_t plain = size_t(std::countr_zero(mask)) / 2;
      if (plain < 8) {
        acc = _mm256_or_si256(acc, _mm256_and_si256(a, wide_avx2::first_bytes(plain * 4)));
      } else {
        acc = _mm256_or_si256(acc, a);
        acc = _mm256_or_si256(acc, _mm256_and_si256(b, wide_avx2::first_bytes((plain - 8) * 4)));
      }
      bits |= wide_avx2::fold_bits<uint32_t>(acc);
      return i + plain;
    }
    acc = _mm256_or_si256(acc, _mm256_or_si256(a, b));
    if (i + kStep == length) break;
  }
  bits |= wide_avx2::fold_bits<uint32_t>(acc);
  return length;
}

}  // namespace tamsel
#endif
