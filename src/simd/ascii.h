// Whether a run of bytes is all ASCII (every byte below 0x80).
//
// The decoder uses it to build a `str` of pure ASCII text directly, with one
// copy, instead of handing the bytes to the interpreter's UTF-8 decoder. Only
// bytes in [data, data + length) are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd/cpu.h"

#if defined(TAMSEL_SIMD_SSE2)
#include <emmintrin.h>
#endif

namespace tamsel {

inline bool is_ascii(const uint8_t* data, size_t length) noexcept {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
#if defined(TAMSEL_SIMD_SSE2)
  if (length >= 16) {
    // The high bits of 16 bytes at a time, OR-ed together, the last 16 bytes
    // (overlapping ones already seen) included; one mask test at the end.
    __m128i any = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + length - 16));
    for (size_t i = 0; i + 16 <= length; i += 16) {
      any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)));
    }
    return _mm_movemask_epi8(any) == 0;
  }
#endif
  // Overlapping loads of the first and last 8 (or 4) bytes cover up to twice
  // that many; longer runs (without the vector form) take 8 bytes a step.
  if (length >= 8) {
    uint64_t bits, word;
    std::memcpy(&bits, data + length - 8, 8);
    for (size_t i = 0; i + 8 <= length; i += 8) {
      std::memcpy(&word, data + i, 8);
      bits |= word;
    }
    return (bits & kHigh) == 0;
  }
  if (length >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, data, 4);
    std::memcpy(&tail, data + length - 4, 4);
    return ((head | tail) & 0x80808080u) == 0;
  }
  uint8_t bits = 0;
  for (size_t i = 0; i < length; ++i) bits |= data[i];
  return (bits & 0x80) == 0;
}

}  // namespace tamsel
