// Stand-ins for the few interpreter calls that the pure C++ parts reach, so
// that the fuzz targets run without an interpreter (they see Python.h only for
// declarations). Memory goes to the C library, where the sanitizers watch it;
// the integer constructors record what they were asked for, so the number
// target can compare it with its own conversion.
#include "stubs.h"

#include <cstdlib>
#include <cstring>

#include "de/decode_error.h"

namespace fuzz_stub {
IntegerCall last_integer;
// Never dereferenced: the module's code only hands these pointers on.
alignas(16) unsigned char fake_object[64];
}  // namespace fuzz_stub

extern "C" {

void* PyMem_Malloc(size_t size) { return std::malloc(size ? size : 1); }
void* PyMem_Realloc(void* p, size_t size) { return std::realloc(p, size ? size : 1); }
void PyMem_Free(void* p) { std::free(p); }

PyObject* PyErr_NoMemory(void) { return nullptr; }

PyObject* PyLong_FromUnsignedLongLong(unsigned long long v) {
  fuzz_stub::last_integer = {fuzz_stub::IntegerCall::Unsigned, v, 0, {}};
  return reinterpret_cast<PyObject*>(fuzz_stub::fake_object);
}

PyObject* PyLong_FromLongLong(long long v) {
  fuzz_stub::last_integer = {fuzz_stub::IntegerCall::Signed, 0, v, {}};
  return reinterpret_cast<PyObject*>(fuzz_stub::fake_object);
}

PyObject* PyLong_FromLong(long v) { return PyLong_FromLongLong(v); }

PyObject* PyLong_FromString(const char* text, char** end, int base) {
  // The text must be NUL-terminated within its allocation (ASan checks strlen).
  fuzz_stub::last_integer = {fuzz_stub::IntegerCall::Text, 0, 0, std::string(text)};
  if (end != nullptr || base != 10) std::abort();
  return reinterpret_cast<PyObject*>(fuzz_stub::fake_object);
}

}  // extern "C"

namespace tamsel {

void DecodeError::take_python_error() noexcept { kind = DecodeErrorKind::PythonError; }

void DecodeError::take_internal_failure() noexcept {
  kind = DecodeErrorKind::PythonError;
  internal = true;
}

}  // namespace tamsel
