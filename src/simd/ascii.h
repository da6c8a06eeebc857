// Whether a run of bytes is all ASCII (every byte below 0x80).
//
// The decoder uses it to build a `str` of pure ASCII text directly, with one
// copy, instead of handing the bytes to the interpreter's UTF-8 decoder. Only
// bytes in [data, data + length) are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TAMSEL_ASCII_SSE2 1
#endif

namespace tamsel {

inline bool is_ascii(const uint8_t* data, size_t length) noexcept {
  size_t i = 0;
#if defined(TAMSEL_ASCII_SSE2)
  // The high bits of 16 bytes at a time, OR-ed together; one mask test at the end.
  __m128i any = _mm_setzero_si128();
  for (; i + 16 <= length; i += 16) {
    any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)));
  }
  if (_mm_movemask_epi8(any) != 0) return false;
#endif
  uint64_t bits = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, 8);
    bits |= word;
  }
  for (; i < length; ++i) bits |= data[i];
  return (bits & 0x8080808080808080ull) == 0;
}

}  // namespace tamsel
