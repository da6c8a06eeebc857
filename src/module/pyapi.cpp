#include "module/pyapi.h"

namespace tamsel {

PyObject* fetch_exception() noexcept {
  PyObject* exc = PyErr_GetRaisedException();
  if (exc != nullptr) return exc;
  PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
  return PyErr_GetRaisedException();
}

PyObject* take_internal_failure() noexcept {
  // Running out of memory is an ordinary failure, whichever call met it: the
  // MemoryError goes to the caller as it is, with nothing printed.
  if (PyErr_ExceptionMatches(PyExc_MemoryError)) return fetch_exception();
  // Print a copy of the original error, then keep the original as the cause.
  PyObject* cause = fetch_exception();
  PyErr_SetRaisedException(Py_NewRef(cause));
  PyErr_Print();
  PyErr_SetString(PyExc_SystemError, "Python API call failed");
  PyObject* exc = PyErr_GetRaisedException();
  if (exc == nullptr) {  // Could not even create the SystemError: pass the cause on.
    return cause;
  }
  PyException_SetCause(exc, cause);  // steals `cause`
  return exc;
}

PyObject* internal_failure() noexcept {
  PyErr_SetRaisedException(take_internal_failure());
  return nullptr;
}

PyObject* type_display(PyTypeObject* type) noexcept {
  PyObject* text = PyObject_Str(reinterpret_cast<PyObject*>(type));
  if (text != nullptr) return text;
  // Out of memory, the message cannot be made anyway: the MemoryError is the
  // failure, not something to report aside.
  if (PyErr_ExceptionMatches(PyExc_MemoryError)) return nullptr;
  PyErr_WriteUnraisable(reinterpret_cast<PyObject*>(type));
  Ref meta_name = Ref::steal(PyType_GetName(Py_TYPE(type)));
  if (!meta_name) {
    if (PyErr_ExceptionMatches(PyExc_MemoryError)) return nullptr;
    PyErr_Clear();
    return PyUnicode_FromString("<unprintable object>");
  }
  return PyUnicode_FromFormat("<unprintable %U object>", meta_name.get());
}

}  // namespace tamsel
