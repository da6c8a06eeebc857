// Writing Python numbers: `write_int` for int (and its subclasses, whose own
// methods never run) and `write_float` for finite doubles.
#pragma once

#include <Python.h>

#include <cstdint>

#include "ser/number_format.h"
#include "ser/output_buffer.h"

namespace tamsel {

// Sign and digits of a machine-word integer at `p`, which has room for
// 1 + kMaxU64Digits bytes; returns the end of the text.
inline char* put_i64(char* p, int64_t v) noexcept {
  // 0 - v in unsigned arithmetic is the magnitude, also for INT64_MIN.
  uint64_t magnitude = static_cast<uint64_t>(v);
  if (v < 0) {
    *p++ = '-';
    magnitude = 0 - magnitude;
  }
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

inline bool write_i64(OutputBuffer& out, int64_t v) noexcept {
  if (!out.reserve(1 + kMaxU64Digits)) return false;
  out.set_end(put_i64(out.end(), v));
  return true;
}

namespace detail {
// Values that are not compact: tries the machine word, then the interpreter's
// own decimal conversion of int.
bool write_int_slow(OutputBuffer& out, PyObject* value) noexcept;
}  // namespace detail

// Appends the decimal text of `value` (borrowed; int or a subclass). Fails with
// the interpreter's exception when a huge value cannot be converted (more digits
// than the configured limit) or with MemoryError; nothing of the number is
// written then.
inline bool write_int(OutputBuffer& out, PyObject* value) noexcept {
  // A compact int (magnitude below 2**30) holds its value in one digit.
  if (PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(value))) [[likely]] {
    return write_i64(out, PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(value)));
  }
  return detail::write_int_slow(out, value);
}

// Appends the text of the finite double `x`. Fails only with MemoryError.
inline bool write_float(OutputBuffer& out, double x) noexcept {
  if (!out.reserve(detail::kFloatRoom)) return false;
  out.length += detail::format_float_into(x, out.end());
  return true;
}

}  // namespace tamsel
