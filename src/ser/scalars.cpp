#include "ser/scalars.h"

#include "module/ref.h"

namespace tamsel::detail {

bool write_int_slow(OutputBuffer& out, PyObject* value) noexcept {
  // Reads an int (or subclass) object directly; no __index__ or other method runs.
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (overflow == 0) {
    if (v != -1 || !PyErr_Occurred()) {
      Writer w(out);
      const bool ok = write_i64(w, v);
      w.sync();
      return ok;
    }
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
