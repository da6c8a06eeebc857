#include "ser/scalars.h"

#include "module/ref.h"

namespace tamsel::detail {

namespace {

// A magnitude below 2**64 straight from the object's digits: the same text as
// the interpreter's conversion. The digit layout (30-bit digits after a tag
// holding their count and the sign) is the one of the interpreter versions
// named here; others take the general path.
#if PY_VERSION_HEX >= 0x030D0000 && PY_VERSION_HEX < 0x030F0000 && PYLONG_BITS_IN_DIGIT == 30
constexpr bool kDigitsReadable = true;

bool write_from_digits(OutputBuffer& out, PyObject* value, bool* done) noexcept {
  const auto* v = reinterpret_cast<const PyLongObject*>(value);
  const uintptr_t tag = v->long_value.lv_tag;
  const size_t count = tag >> _PyLong_NON_SIZE_BITS;
  *done = false;
  if (count > 3) return true;  // 90 bits or more
  const digit* d = v->long_value.ob_digit;
  unsigned __int128 magnitude = d[0] | (static_cast<uint64_t>(d[1]) << 30);
  if (count == 3) magnitude |= static_cast<unsigned __int128>(d[2]) << 60;
  if ((magnitude >> 64) != 0) return true;
  if (!out.reserve(1 + kMaxU64Digits)) return false;
  char* p = out.end();
  if ((tag & _PyLong_SIGN_MASK) == 2) *p++ = '-';
  p += format_u64(static_cast<uint64_t>(magnitude), p);
  out.set_end(p);
  *done = true;
  return true;
}
#else
constexpr bool kDigitsReadable = false;

bool write_from_digits(OutputBuffer&, PyObject*, bool* done) noexcept {
  *done = false;
  return true;
}
#endif

}  // namespace

bool write_int_slow(OutputBuffer& out, PyObject* value) noexcept {
  // Reads an int (or subclass) object directly; no __index__ or other method runs.
  // Not compact: at least two digits.
  if constexpr (kDigitsReadable) {
    bool done;
    if (!write_from_digits(out, value, &done)) return false;
    if (done) return true;
  }
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (overflow == 0) {
    if (v != -1 || !PyErr_Occurred()) return write_i64(out, v);
    PyErr_Clear();
  }
  // At least 64 bits of magnitude: int's own tp_repr, never a subclass's
  // __repr__. It refuses values beyond the interpreter's digit limit.
  Ref text = Ref::steal(PyLong_Type.tp_repr(value));
  if (!text) return false;
  Py_ssize_t size;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
  if (utf8 == nullptr) return false;
  return out.append(utf8, static_cast<size_t>(size));
}

}  // namespace tamsel::detail
