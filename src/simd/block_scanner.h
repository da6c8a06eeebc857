// The leading run of a string that needs no attention.
//
// A byte is special when it is a double quote (0x22), a backslash (0x5C) or a
// control byte (below 0x20, unsigned). `clean_prefix(data, length)` returns
// 4 * floor(p / 4), where p is the index of the first special byte, or `length`
// when there is none. Callers rely on three consequences: no byte before the
// result is special; the result never passes the first special byte, so the
// caller's byte loop meets that byte itself; and fewer than 4 bytes lie between
// the result and the first special byte (or the end).
//
// Only bytes in [data, data + length) are read, whatever the length and the
// alignment: the decoder passes the whole rest of its input to
// `first_special` (the exact index), which ends where the caller's buffer
// ends.
//
// Forms. All of them return the same value; the tests run each one against
// `clean_prefix_reference` on one machine.
//  - SSE2 (x86_64, always present there) and Advanced SIMD (AArch64, always
//    present there): 16 bytes per compare, the first special byte found with a
//    position mask. The result is floored to a multiple of 4 at the end, which
//    gives exactly what testing 8-byte blocks and then one 4-byte step gives.
//  - Word arithmetic (`clean_prefix_scalar`) for anything else, and under
//    TAMSEL_FORCE_SCALAR (simd/cpu.h): 8 bytes per step with exact per-byte
//    flags.
//  - `copy_plain_prefix` (the encoder's) takes runs of 32 bytes or more 32
//    bytes per step on x86_64 processors with AVX2 (plain_copy_avx2.h), chosen
//    at run time.
// Only bytes below `length & ~3` can change the result, so the forms never look
// at the last `length % 4` bytes except inside an overlapping final block.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd/cpu.h"
#include "simd/plain_copy_avx2.h"
#include "simd/small_copy.h"

#if defined(TAMSEL_SIMD_SSE2)
#include <emmintrin.h>
#elif defined(TAMSEL_SIMD_NEON)
#include <arm_neon.h>
#endif

namespace tamsel {

struct BlockScanner {
  static size_t clean_prefix(const uint8_t* data, size_t length) noexcept {
#if defined(TAMSEL_SIMD_SSE2)
    return clean_prefix_sse2(data, length);
#elif defined(TAMSEL_SIMD_NEON)
    return clean_prefix_neon(data, length);
#else
    return clean_prefix_scalar(data, length);
#endif
  }

  // The exact index of the first special byte, or `length` when there is none.
  // The encoder uses it so that a string whose length is not a multiple of 4
  // needs no escaping pass for its last bytes. The vector form finds the exact
  // index anyway; the others take the floored result and then at most three
  // bytes one by one.
  static size_t first_special(const uint8_t* data, size_t length) noexcept {
#if defined(TAMSEL_SIMD_SSE2)
    return scan_sse2<true>(data, length);
#else
    size_t p = clean_prefix(data, length);
    while (p < length && !is_special(data[p])) ++p;
    return p;
#endif
  }

  // Copies the plain run at the start of `data` to `out` and returns its
  // length: first_special(data, length). Whole blocks are stored before they
  // are tested, so bytes after the run may be copied too (the caller writes
  // over them from the returned index on), but nothing at or past
  // out + length is written.
  // Runs of 32 bytes or more take the AVX2 form where the processor has it.
  static size_t copy_plain_prefix(const uint8_t* data, size_t length, uint8_t* out) noexcept {
#if defined(TAMSEL_SIMD_AVX2)
    if (length >= 32 && kHaveAvx2) return copy_plain_prefix_avx2(data, length, out);
#endif
    return copy_plain_prefix_16(data, length, out);
  }

  // The same with 16-byte vectors (or the word form).
  static size_t copy_plain_prefix_16(const uint8_t* data, size_t length, uint8_t* out) noexcept {
#if defined(TAMSEL_SIMD_SSE2)
    if (length >= 16) {
      size_t i = 0;
      for (; i + 16 <= length; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), block);
        const unsigned mask = sse2_mask(block);
        if (mask != 0) return i + std::countr_zero(mask);
      }
      if (i == length) return i;
      // The last 16 bytes, overlapping a plain block: a flag lies at or after i.
      const size_t base = length - 16;
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + base));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + base), block);
      const unsigned mask = sse2_mask(block);
      return mask != 0 ? base + std::countr_zero(mask) : length;
    }
#endif
    const size_t p = first_special(data, length);
    copy_bytes(out, data, p);
    return p;
  }

  static constexpr bool is_special(uint8_t b) noexcept {
    return b < 0x20 || b == 0x22 || b == 0x5C;
  }

  // Byte by byte, the definition itself; the oracle for the other forms.
  static size_t clean_prefix_reference(const uint8_t* data, size_t length) noexcept {
    size_t p = 0;
    while (p < length && !is_special(data[p])) ++p;
    return p & ~size_t{3};
  }

  // Word arithmetic, 8 bytes at a time. Each flag is exact (no carry crosses a
  // byte), so the first flagged byte is the first special byte on either byte
  // order.
  static size_t clean_prefix_scalar(const uint8_t* data, size_t length) noexcept {
    const size_t end = length & ~size_t{3};
    size_t i = 0;
    for (; i + 8 <= end; i += 8) {
      uint64_t word;
      std::memcpy(&word, data + i, 8);
      if (uint64_t flags = special_flags(word)) return (i + first_flagged(flags)) & ~size_t{3};
    }
    if (i < end) {
      // Exactly 4 bytes left below `end`: put them in the low half and pad with
      // plain bytes (0x20), which raise no flag.
      uint32_t half;
      std::memcpy(&half, data + i, 4);
      const uint64_t pad = 0x2020202020202020ull;
      uint64_t word;
      if constexpr (std::endian::native == std::endian::little) {
        word = (pad << 32) | half;
      } else {
        word = (uint64_t{half} << 32) | (pad >> 32);
      }
      if (special_flags(word)) return i;
      i += 4;
    }
    return i;
  }

#if defined(TAMSEL_SIMD_SSE2)
  static size_t clean_prefix_sse2(const uint8_t* data, size_t length) noexcept {
    return scan_sse2<false>(data, length);
  }
  // kExact: the index itself (first_special); otherwise floored to a multiple
  // of 4 (clean_prefix).
  template <bool kExact>
  static size_t scan_sse2(const uint8_t* data, size_t length) noexcept {
    constexpr size_t kFloor = kExact ? ~size_t{0} : ~size_t{3};
    size_t i = 0;
    if (length >= 16) {
      for (; i + 16 <= length; i += 16) {
        const unsigned mask =
            sse2_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)));
        if (mask != 0) return (i + std::countr_zero(mask)) & kFloor;
      }
      if (i == length) return i;
      // The last 16 bytes, overlapping bytes already known to be plain, so the
      // first flag found lies at or after `i`.
      const size_t base = length - 16;
      const unsigned mask =
          sse2_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + base)));
      if (mask != 0) return (base + std::countr_zero(mask)) & kFloor;
      return length & kFloor;
    }
    // Fewer than 16 bytes: one load of the first 8 (or 4) bytes and one of the
    // last 8 (or 4), side by side in one vector. Lane k of the low half is byte
    // k; lane k of the high half is byte tail + k.
    __m128i v;
    size_t tail;
    if (length >= 8) {
      tail = length - 8;
      v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(data)),
                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + tail)));
    } else if (length >= 4) {
      tail = length - 4;
      uint32_t lo, hi;
      std::memcpy(&lo, data, 4);
      std::memcpy(&hi, data + tail, 4);
      // Lanes 4..7 and 12..15 are zero bytes and would flag: the mask below drops them.
      v = _mm_unpacklo_epi64(_mm_cvtsi32_si128(static_cast<int>(lo)),
                             _mm_cvtsi32_si128(static_cast<int>(hi)));
    } else if constexpr (kExact) {
      size_t p = 0;
      while (p < length && !is_special(data[p])) ++p;
      return p;
    } else {
      return 0;
    }
    const unsigned keep = length >= 8 ? 0xFFFFu : 0x0F0Fu;
    const unsigned mask = sse2_mask(v) & keep;
    if (mask == 0) return length & kFloor;
    const unsigned low = mask & 0xFFu;
    const size_t p = low != 0 ? size_t(std::countr_zero(low)) : tail + std::countr_zero(mask >> 8);
    return p & kFloor;
  }
#endif

#if defined(TAMSEL_SIMD_NEON)
  static size_t clean_prefix_neon(const uint8_t* data, size_t length) noexcept {
    size_t i = 0;
    for (; i + 16 <= length; i += 16) {
      const uint64_t mask = neon_mask(vld1q_u8(data + i));
      if (mask != 0) return (i + (std::countr_zero(mask) >> 2)) & ~size_t{3};
    }
    if (i == length) return i;
    if (length >= 16) {
      const size_t base = length - 16;
      const uint64_t mask = neon_mask(vld1q_u8(data + base));
      if (mask != 0) return (base + (std::countr_zero(mask) >> 2)) & ~size_t{3};
      return length & ~size_t{3};
    }
    // Fewer than 16 bytes: the word form reads only whole 8- and 4-byte groups.
    return clean_prefix_scalar(data, length);
  }
#endif

 private:
  static constexpr uint64_t kOnes = 0x0101010101010101ull;
  static constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  static constexpr uint64_t kHigh = 0x8080808080808080ull;

  // Bit 7 of each byte of the result is set exactly when that byte is special.
  static constexpr uint64_t special_flags(uint64_t x) noexcept {
    // b < 0x20: bit 7 clear and (b & 0x7F) + 0x60 below 0x80; the sum stays below
    // 0x100, so nothing carries into the next byte.
    const uint64_t control = ~(((x & kLow7) + kOnes * 0x60) | x) & kHigh;
    return control | zero_bytes(x ^ (kOnes * 0x22)) | zero_bytes(x ^ (kOnes * 0x5C));
  }
  // Bit 7 set exactly in the bytes of `y` that are zero.
  static constexpr uint64_t zero_bytes(uint64_t y) noexcept {
    return ~(((y & kLow7) + kLow7) | y | kLow7);
  }
  // Index (in memory order) of the first byte whose flag is set.
  static constexpr size_t first_flagged(uint64_t flags) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
      return size_t(std::countr_zero(flags)) >> 3;
    } else {
      return size_t(std::countl_zero(flags)) >> 3;
    }
  }

#if defined(TAMSEL_SIMD_SSE2)
  // Bit k set when lane k is special.
  static unsigned sse2_mask(__m128i v) noexcept {
    const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8(0x22));
    const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8(0x5C));
    // Unsigned b < 0x20 is min(b, 0x1F) == b.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
    return unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control)));
  }
#endif

#if defined(TAMSEL_SIMD_NEON)
  // Four bits per lane, lane k at bits 4k..4k+3: narrowing each 16-bit pair by a
  // shift of 4 keeps one nibble of each lane's all-ones or all-zeros flag.
  static uint64_t neon_mask(uint8x16_t v) noexcept {
    const uint8x16_t flags =
        vorrq_u8(vorrq_u8(vceqq_u8(v, vdupq_n_u8(0x22)), vceqq_u8(v, vdupq_n_u8(0x5C))),
                 vcltq_u8(v, vdupq_n_u8(0x20)));
    const uint8x8_t narrowed = vshrn_n_u16(vreinterpretq_u16_u8(flags), 4);
    return vget_lane_u64(vreinterpret_u64_u8(narrowed), 0);
  }
#endif
};

}  // namespace tamsel
