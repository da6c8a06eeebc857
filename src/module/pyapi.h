// Interpreter services shared by every subsystem: taking the pending exception,
// internal failures, and the few calls whose form differs between interpreter
// versions or builds.
#pragma once

#include <Python.h>

#include "module/ref.h"

namespace tamsel {

// Takes the pending exception (new reference). When an interpreter call
// reported failure but left nothing pending, a SystemError stands in for it.
PyObject* fetch_exception() noexcept;

// A broken invariant or an interpreter call failing where it cannot be expected
// to (creating an empty list or dict, a machine-sized int, a float). Prints the
// pending error, then raises SystemError("Python API call failed") with the
// original error as its __cause__. Returns nullptr for the caller to pass on.
// A pending MemoryError is no broken invariant: it stays the error, unprinted.
PyObject* internal_failure() noexcept;

// The same, but returns the SystemError as a new reference instead of raising it
// (for code that carries failures as values).
PyObject* take_internal_failure() noexcept;

// "str() of a type" for messages, with the interpreter's fallbacks: when str()
// raises, the error goes to the unraisable hook and "<unprintable {} object>"
// (the metaclass's name) or "<unprintable object>" stands in. New reference;
// null with the exception set only when memory runs out.
PyObject* type_display(PyTypeObject* type) noexcept;

// Critical sections exist from 3.13; on a default build they are no-ops that
// still compile, so the same code serves both builds.
#define TAMSEL_BEGIN_CRITICAL_SECTION(op) Py_BEGIN_CRITICAL_SECTION(op)
#define TAMSEL_END_CRITICAL_SECTION() Py_END_CRITICAL_SECTION()

}  // namespace tamsel
