// Whether a pointer is among the first `n` entries of an array: the encoder's
// cycle check over the identities of the containers open at shallow depth
// (ser/open_containers.h).
//
// Forms (simd/cpu.h): SSE2 and Advanced SIMD compare two 64-bit entries per
// vector and test 8 entries per step; the rest of the array, and everything
// without a vector form, goes one entry at a time (`contains_linear_plain`,
// also the tests' reference). Only entries [0, n) are read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/cpu.h"

#if defined(TAMSEL_SIMD_SSE2)
#include <emmintrin.h>
#elif defined(TAMSEL_SIMD_NEON)
#include <arm_neon.h>
#endif

namespace tamsel {

template <class T>
bool contains_linear_plain(T* const* items, size_t n, const T* key) noexcept {
  for (size_t i = 0; i < n; ++i) {
    if (items[i] == key) return true;
  }
  return false;
}

// Kept out of line: the caller's common case (fewer than 8 entries) is a plain
// loop of its own, and this stays off its path.
template <class T>
[[gnu::noinline]] bool contains_linear(T* const* items, size_t n, const T* key) noexcept {
  size_t i = 0;
#if defined(TAMSEL_SIMD_SSE2)
  static_assert(sizeof(T*) == 8, "64-bit entries");
  // SSE2 has no 64-bit lane compare: compare 32-bit halves, then AND each half's
  // flag with its neighbour's (the shuffle swaps the halves of every 64-bit
  // lane), so a lane is all ones only when both halves are equal.
  const __m128i k = _mm_set1_epi64x(static_cast<long long>(reinterpret_cast<intptr_t>(key)));
  for (; i + 8 <= n; i += 8) {
    __m128i any = _mm_setzero_si128();
    for (size_t j = 0; j < 8; j += 2) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(items + i + j));
      const __m128i eq = _mm_cmpeq_epi32(v, k);
      any = _mm_or_si128(any, _mm_and_si128(eq, _mm_shuffle_epi32(eq, 0xB1)));
    }
    if (_mm_movemask_epi8(any) != 0) return true;
  }
#elif defined(TAMSEL_SIMD_NEON)
  static_assert(sizeof(T*) == 8, "64-bit entries");
  const uint64x2_t k = vdupq_n_u64(reinterpret_cast<uint64_t>(key));
  for (; i + 8 <= n; i += 8) {
    uint64x2_t any = vdupq_n_u64(0);
    for (size_t j = 0; j < 8; j += 2) {
      const uint64x2_t v = vld1q_u64(reinterpret_cast<const uint64_t*>(items + i + j));
      any = vorrq_u64(any, vceqq_u64(v, k));
    }
    if (vmaxvq_u32(vreinterpretq_u32_u64(any)) != 0) return true;
  }
#endif
  return contains_linear_plain(items + i, n - i, key);
}

}  // namespace tamsel
