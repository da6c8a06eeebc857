// Writing Python numbers: `write_int` for int (and its subclasses, whose own
// methods never run) and `write_float` for finite doubles.
#pragma once

#include <Python.h>

#include <cstdint>

#include "ser/number_format.h"
#include "ser/output_buffer.h"
#include "ser/writer.h"

namespace tamsel {

// Sign and digits of a machine-word integer at `p`, which has room for
// 1 + kMaxU64Digits bytes; returns the end of the text.
inline char* put_i64(char* p, int64_t v) noexcept {
  // 0 - v in unsigned arithmetic is the magnitude, also for INT64_MIN. The
  // sign without a branch, which mixed signs would mispredict.
  *p = '-';
  p += v < 0;
  const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  if (magnitude < 100) {  // the most common integers, without the general loop
    if (magnitude < 10) {
      *p = static_cast<char>('0' + magnitude);
      return p + 1;
    }
    detail::put_pair(p, magnitude);
    return p + 2;
  }
  return p + format_u64(magnitude, p);
}

inline bool write_i64(Writer& w, int64_t v) noexcept {
  if (!w.reserve(1 + kMaxU64Digits)) return false;
  w.advance_to(put_i64(w.pos(), v));
  return true;
}

namespace detail {
// Values that are not compact and not read by write_from_digits: tries the
// machine word, then the interpreter's own decimal conversion of int.
bool write_int_slow(OutputBuffer& out, PyObject* value) noexcept;

// A magnitude below 2**64 straight from the object's digits: the same text as
// the interpreter's conversion. The digit layout (30-bit digits after a tag
// holding their count and the sign) is the one of the interpreter versions
// named here; others take the general path. Returns true with `done` set when
// it wrote the number, true with `done` clear for a larger magnitude, false
// on MemoryError.
#if PY_VERSION_HEX >= 0x030D0000 && PY_VERSION_HEX < 0x030F0000 && PYLONG_BITS_IN_DIGIT == 30
inline constexpr bool kDigitsReadable = true;

inline bool write_from_digits(Writer& w, PyObject* value, bool& done) noexcept {
  const auto* v = reinterpret_cast<const PyLongObject*>(value);
  const uintptr_t tag = v->long_value.lv_tag;
  const size_t count = tag >> _PyLong_NON_SIZE_BITS;
  done = false;
  if (count > 3) return true;  // 90 bits or more
  const digit* d = v->long_value.ob_digit;
  unsigned __int128 magnitude = d[0] | (static_cast<uint64_t>(d[1]) << 30);
  if (count == 3) magnitude |= static_cast<unsigned __int128>(d[2]) << 60;
  if ((magnitude >> 64) != 0) return true;
  if (!w.reserve(1 + kMaxU64Digits)) return false;
  char* p = w.pos();
  *p = '-';
  p += (tag & _PyLong_SIGN_MASK) == 2;
  w.advance_to(p + format_u64(static_cast<uint64_t>(magnitude), p));
  done = true;
  return true;
}
#else
inline constexpr bool kDigitsReadable = false;

inline bool write_from_digits(Writer&, PyObject*, bool& done) noexcept {
  done = false;
  return true;
}
#endif
}  // namespace detail

// Appends the decimal text of `value` (borrowed; int or a subclass). Fails with
// the interpreter's exception when a huge value cannot be converted (more digits
// than the configured limit) or with MemoryError; nothing of the number is
// written then.
inline bool write_int(Writer& w, PyObject* value) noexcept {
  // A compact int (magnitude below 2**30) holds its value in one digit.
  if (PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(value))) [[likely]] {
    return write_i64(w, PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(value)));
  }
  // Not compact: at least two digits.
  if constexpr (detail::kDigitsReadable) {
    bool done;
    if (!detail::write_from_digits(w, value, done)) return false;
    if (done) return true;
  }
  return w.hand_over([value](OutputBuffer& out) { return detail::write_int_slow(out, value); });
}

// Appends the text of the finite double `x`. Fails only with MemoryError.
// kIfma: as for format_float_into.
template <bool kIfma = false>
inline bool write_float(Writer& w, double x) noexcept {
  if (!w.reserve(kFloatRoom)) return false;
  w.advance_to(w.pos() + format_float_into<kIfma>(x, w.pos()));
  return true;
}

}  // namespace tamsel
