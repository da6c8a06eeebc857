#include "ser/keys.h"

#include "module/pyapi.h"
#include "module/ref.h"
#include "ser/scalars.h"

namespace tamsel {

bool raise_type_error(const char* prefix, PyTypeObject* type) noexcept {
  Ref text = Ref::steal(type_display(type));
  if (!text) return false;
  PyErr_Format(PyExc_ValueError, "%s%U", prefix, text.get());
  return false;
}

namespace detail {
bool write_other_key(OutputBuffer& out, PyObject* key) noexcept {
  if (key == Py_True) return out.append("\"true\":", 7);
  if (key == Py_False) return out.append("\"false\":", 8);
  if (PyLong_Check(key)) {
    Writer w(out);
    const bool ok = w.push('"') && write_int(w, key) && w.append("\":", 2);
    w.sync();
    return ok;
  }
  if (key == Py_None) return out.append("\"null\":", 7);
  return raise_type_error("cannot serialize key type: ", Py_TYPE(key));
}

}  // namespace detail
}  // namespace tamsel
