// The encoder's refusal of a value or key type.
#pragma once

#include <Python.h>

namespace tamsel {

// Raises the ValueError for an unsupported value or key type; `prefix` is the
// message up to the type's text. Returns false.
bool raise_type_error(const char* prefix, PyTypeObject* type) noexcept;

}  // namespace tamsel
