#include "ser/output_buffer.h"

#include <algorithm>

namespace tamsel {

bool OutputBuffer::grow(size_t k) noexcept {
  if (k > SIZE_MAX - length) {
    PyErr_NoMemory();
    return false;
  }
  const size_t required = length + k;
  // Doubling cannot overflow: capacity never exceeds PY_SSIZE_T_MAX. The first
  // storage holds 512 bytes at least, the most the interpreter's small-object
  // allocator serves, so that short texts grow no more than once.
  const size_t new_capacity = std::max({required, capacity * 2, size_t{512}});
  if (new_capacity > static_cast<size_t>(PY_SSIZE_T_MAX)) {
    PyErr_NoMemory();
    return false;
  }
  void* storage = capacity == 0 ? PyMem_Malloc(new_capacity) : PyMem_Realloc(data, new_capacity);
  if (storage == nullptr) {
    PyErr_NoMemory();
    return false;
  }
  data = static_cast<char*>(storage);
  capacity = new_capacity;
  return true;
}

}  // namespace tamsel
