// Argument binding for the module's five callables: matching positional and
// keyword arguments to parameters, converting the optional ones, and every
// message those steps produce. All functions here raise on failure and report
// it through their return value; nothing is allocated on success.
#pragma once

#include <Python.h>

#include <cstdint>

#include "module/ref.h"

namespace tamsel {

// One immutable record per callable. Messages show "{class}.{function}()" or
// "{function}()".
struct CallSignature {
  const char* function_name;
  const char* class_name;  // nullptr for module functions
  const char* const* positional;
  int positional_count;
  int required_count;
  const char* const* keyword_only;
  int keyword_only_count;
};

// Slots hold borrowed references (or nullptr when not passed): the positional
// parameters first, then the keyword-only ones.
inline constexpr int kMaxSlots = 3;

extern const CallSignature kLoadsSignature;
extern const CallSignature kLoadbSignature;
extern const CallSignature kDumpsSignature;
extern const CallSignature kDumpbSignature;
extern const CallSignature kFragmentSignature;

// Fast-call form: keyword values follow the positional ones in `args`.
bool bind_arguments(const CallSignature& sig, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, PyObject** slots) noexcept;
// Constructor form: a tuple and an optional dict (visited in its order).
bool bind_arguments(const CallSignature& sig, PyObject* args, PyObject* kwargs,
                    PyObject** slots) noexcept;

// `object_hook`: nullptr/None gives nullptr; otherwise exactly a Python function
// (borrowed in `*hook`).
bool extract_hook(PyObject* arg, const char* name, PyObject** hook) noexcept;
// `check_circular`, `validate`: nullptr gives true; a bool or a numpy bool.
bool extract_flag(PyObject* arg, const char* name, bool* flag) noexcept;
// `depth_limit`: nullptr/None gives 0 (no limit); zero is refused.
bool extract_depth_limit(PyObject* arg, const char* name, uint64_t* limit) noexcept;
// `bytes` of Fragment: bytes or a subclass; a new reference in `*out`.
bool extract_bytes(PyObject* arg, const char* name, Ref* out) noexcept;

// Raises TypeError "'{type}' object cannot be cast as '{expected}'"; returns false.
bool cast_error(PyObject* obj, const char* expected) noexcept;
// Applies the "argument '{name}': ..." prefix to a pending exact TypeError.
void wrap_argument_error(const char* name) noexcept;

}  // namespace tamsel
