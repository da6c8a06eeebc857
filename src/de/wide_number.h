// Numbers in the own storage of a str that is not ASCII (de/wide_text.h):
// Latin-1 is scanned where it lies; wider units are narrowed to bytes and the
// byte reader scans the copy, so the grammar is the same. A unit above 0xFF
// becomes a byte that no number holds (0x00 or 0xFF), where the scan stops as
// it would have at the unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "de/cursor.h"
#include "de/decode_error.h"
#include "de/number_reader.h"
#include "module/growable_array.h"
#include "simd/cpu.h"

#if defined(TAMSEL_SIMD_SSE2)
#include <emmintrin.h>
#endif

namespace tamsel {

using NumberDigits = GrowableArray<uint8_t, 96>;

namespace wide_number_detail {

template <class Unit>
inline bool is_number_unit(Unit u) noexcept {
  return uint32_t(u) - '0' < 10 || u == '-' || u == '+' || u == '.' || u == 'e' || u == 'E';
}

template <class Unit>
inline uint8_t narrow(Unit u) noexcept {
  return u <= 0xFF ? uint8_t(u) : 0xFF;
}

#if defined(TAMSEL_SIMD_SSE2)
// Eight units as eight bytes (saturated), in the low half.
inline __m128i pack8(const uint16_t* p) noexcept {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return _mm_packus_epi16(v, v);
}
inline __m128i pack8(const uint32_t* p) noexcept {
  // A str's units are at most 0x10FFFF: the signed saturation keeps them
  // positive, the unsigned one then takes everything above 0xFF to 0xFF.
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4));
  const __m128i words = _mm_packs_epi32(lo, hi);
  return _mm_packus_epi16(words, words);
}

// Whether all eight bytes (low half) are characters of a number.
inline bool all_number_bytes(__m128i b) noexcept {
  const __m128i digit =
      _mm_cmpeq_epi8(_mm_min_epu8(_mm_sub_epi8(b, _mm_set1_epi8('0')), _mm_set1_epi8(9)),
                     _mm_sub_epi8(b, _mm_set1_epi8('0')));
  const __m128i lower = _mm_or_si128(b, _mm_set1_epi8(0x20));  // 'E' -> 'e'
  const __m128i other = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8('-')), _mm_cmpeq_epi8(b, _mm_set1_epi8('+'))),
      _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8('.')),
                   _mm_cmpeq_epi8(lower, _mm_set1_epi8('e'))));
  return (_mm_movemask_epi8(_mm_or_si128(digit, other)) & 0xFF) == 0xFF;
}
#endif

}  // namespace wide_number_detail

// Cursor at '-' or a digit. On success the cursor is just past the number and
// `out` refers to the copy in `digits`, valid until its next use.
//
// The copy is written eight bytes per store, so that the scan's eight-byte
// reads of it right after are served from those stores; written byte by byte
// they would stall on every number.
template <bool kTakeValue, class Unit>
inline bool scan_wide_number(BasicCursor<Unit>& cur, NumberText& out, NumberDigits& digits,
                             DecodeError& err) noexcept {
  using namespace wide_number_detail;
  constexpr size_t kRoom = 64;  // units copied before the number is measured
  digits.truncate(0);
  // Within the array's own room (96), which it never gives up: never null.
  uint8_t* bytes = digits.reserve_tail(kRoom + 8);
  const Unit* units = cur.next;
  const size_t limit = cur.remaining < kRoom ? cur.remaining : kRoom;
  size_t n = 0;
  bool whole = false;  // the copy holds a unit that ends the number
#if defined(TAMSEL_SIMD_SSE2)
  for (; n + 8 <= limit; n += 8) {
    const __m128i b = pack8(units + n);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + n), b);
    if (!all_number_bytes(b)) {
      n += 8;
      whole = true;
      break;
    }
  }
#endif
  if (!whole) {
    for (; n < limit; ++n) {
      bytes[n] = narrow(units[n]);
      if (!is_number_unit(units[n])) {
        ++n;
        whole = true;
        break;
      }
    }
  }
  if (!whole && n < cur.remaining) {
    // More than kRoom units of number characters: measured, then copied.
    while (n < cur.remaining && is_number_unit(units[n])) ++n;
    bytes = digits.reserve_tail(n);
    if (bytes == nullptr) {
      PyErr_NoMemory();
      err.take_python_error();
      return false;
    }
    for (size_t i = 0; i < n; ++i) bytes[i] = narrow(units[i]);
  }
  InputCursor copy{bytes, n};
  if (!scan_number<kTakeValue>(copy, out, err)) return false;
  cur.advance(out.length);
  return true;
}

// read_plain_number (de/number_reader.h) for a str's own units. A plain
// number is at most 21 characters ('-', 19 digits, '.'), so the 24 units
// from the cursor, narrowed, hold it and the unit after it; zeros after them
// give the word reads 56 readable bytes. A number that reaches past the 24
// has more than 19 digits, which the reading refuses whatever follows.
template <class Unit>
inline bool read_wide_plain_number(BasicCursor<Unit>& cur, PlainNumber& out,
                                   NumberDigits& digits) noexcept {
  using namespace wide_number_detail;
  constexpr size_t kUnits = 24;
  constexpr size_t kReadable = 56;
  if (cur.remaining < kUnits) return false;
  digits.truncate(0);
  // Within the array's own room (96), which it never gives up: never null.
  uint8_t* bytes = digits.reserve_tail(kReadable);
#if defined(TAMSEL_SIMD_SSE2)
  for (size_t n = 0; n < kUnits; n += 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + n), pack8(cur.next + n));
  }
#else
  for (size_t n = 0; n < kUnits; ++n) bytes[n] = narrow(cur.next[n]);
#endif
  std::memset(bytes + kUnits, 0, kReadable - kUnits);
  InputCursor copy{bytes, kReadable};
  if (!read_plain_number(copy, out)) return false;
  cur.advance(size_t(copy.next - bytes));
  return true;
}

// Latin-1 is bytes, and numbers are ASCII: the input itself is read.
inline bool read_wide_plain_number(BasicCursor<Latin1>& cur, PlainNumber& out,
                                   NumberDigits&) noexcept {
  InputCursor bytes{reinterpret_cast<const uint8_t*>(cur.next), cur.remaining};
  if (!read_plain_number(bytes, out)) return false;
  cur.advance(size_t(bytes.next - reinterpret_cast<const uint8_t*>(cur.next)));
  return true;
}

// Latin-1 is bytes, and numbers are ASCII: the input itself is scanned.
template <bool kTakeValue>
inline bool scan_wide_number(BasicCursor<Latin1>& cur, NumberText& out, NumberDigits&,
                             DecodeError& err) noexcept {
  InputCursor bytes{reinterpret_cast<const uint8_t*>(cur.next), cur.remaining};
  if (!scan_number<kTakeValue>(bytes, out, err)) return false;
  cur.advance(out.length);
  return true;
}

}  // namespace tamsel
