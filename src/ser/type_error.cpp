/*
 * Formats a type's display text into a ValueError message.
 */
#include "ser/type_error.h"

#include "module/pyapi.h"
#include "module/ref.h"

namespace tamsel {

bool raise_type_error(const char* prefix, PyTypeObject* type) noexcept {
  Ref text = Ref::steal(type_display(type));
  if (!text) return false;
  // %U borrows the str, which text releases on return.
  PyErr_Format(PyExc_ValueError, "%s%U", prefix, text.get());
  return false;
}

}  // namespace tamsel
