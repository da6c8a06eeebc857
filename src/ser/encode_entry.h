// dumps() and dumpb(): the same text as str or as UTF-8 bytes.
#pragma once

#include <Python.h>

namespace tamsel {

PyObject* dumps_entry(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) noexcept;
PyObject* dumpb_entry(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) noexcept;

}  // namespace tamsel
