/*
 * Turns a dict key that is not a str into quoted text and colon, so 7 becomes "7":, or raises.
 */
#include "ser/keys.h"

#include "ser/scalars.h"
#include "ser/type_error.h"

namespace tamsel {

namespace detail {
bool write_other_key(OutputBuffer& out, PyObject* key) noexcept {
  if (key == Py_True) return out.append("\"true\":", 7);
  if (key == Py_False) return out.append("\"false\":", 8);
  // bool subclasses int, so True and False must be matched before this test.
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
