// loads() and loadb(): the same operation under two names.
#pragma once

#include <Python.h>

namespace tamsel {

PyObject* loads_entry(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) noexcept;
PyObject* loadb_entry(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) noexcept;

}  // namespace tamsel
