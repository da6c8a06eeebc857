// The Fragment class: an immutable wrapper around a bytes object that holds one
// already encoded JSON value, copied verbatim by the encoder.
#pragma once

#include <Python.h>

namespace tamsel {

// The instance layout: the object header, then the stored bytes object (a strong
// reference to an exact bytes object, never changed). The type is mutable, so an
// instance need not come from its constructor (`object.__new__(Fragment)`
// leaves `contents` null; `__class__` assignment from a class with one slot
// puts anything there): readers check it.
struct FragmentObject {
  PyObject_HEAD PyObject* contents;
};

// The Fragment type, created on first use and kept for the life of the process.
// Borrowed; nullptr with an exception set if it cannot be created.
PyTypeObject* fragment_type() noexcept;

// The instance's bytes object (borrowed), or null with TypeError raised when
// the instance was not made by the constructor.
PyObject* fragment_contents(PyObject* fragment) noexcept;

// The type if it exists already (borrowed), else nullptr. The module creates it
// at import, so the encoder always finds it.
PyTypeObject* fragment_type_if_created() noexcept;

}  // namespace tamsel
