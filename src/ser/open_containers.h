// The identities of the lists, tuples and dicts being written, innermost last,
// for cycle detection: a container that is met while its own identity is here
// contains itself.
//
// The first kLinearLimit identities are searched by a linear scan, 8 entries per
// step with vector compares; a scan per opened container costs depth**2 / 2
// compares over a whole nesting, so the identities beyond that depth also go
// into an open-addressing hash set, and a deep nesting costs constant time per
// level. Both hold the same identities as a single list would, so what counts
// as a cycle does not change: exactly an identity that is open now.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "module/growable_array.h"
#include "simd/linear_search.h"

namespace tamsel {

class OpenContainers {
 public:
  // Below this depth the vector scan is cheaper than hashing.
  static constexpr size_t kLinearLimit = 16;

  OpenContainers() noexcept = default;
  OpenContainers(const OpenContainers&) = delete;
  OpenContainers& operator=(const OpenContainers&) = delete;
  ~OpenContainers();

  enum class Enter { Recorded, Cycle, NoMemory };
  // Whether `container` is open now.
  bool contains(PyObject* container) const noexcept {
    const size_t size = ids_.size();
    if (size < 8) [[likely]] {
      // Shallow nesting, the common case: a plain scan, without a call.
      for (size_t i = 0; i < size; ++i) {
        if (ids_[i] == container) return true;
      }
      return false;
    }
    const size_t scanned = size < kLinearLimit ? size : kLinearLimit;
    return contains_linear(ids_.data(), scanned, container) ||
           (size > kLinearLimit && set_contains(container));
  }
  // Records `container` unless it is open already. NoMemory has raised MemoryError.
  Enter enter(PyObject* container) noexcept {
    if (contains(container)) return Enter::Cycle;
    const size_t size = ids_.size();
    if (!ids_.push(container)) {
      PyErr_NoMemory();
      return Enter::NoMemory;
    }
    if (size >= kLinearLimit && !set_insert(container)) {  // it has raised
      ids_.pop();
      return Enter::NoMemory;
    }
    return Enter::Recorded;
  }

  // Drops the innermost identity.
  void leave() noexcept {
    PyObject* innermost = ids_.back();
    ids_.pop();
    if (ids_.size() >= kLinearLimit) set_erase(innermost);
  }

 private:
  bool set_contains(PyObject* key) const noexcept;
  bool set_insert(PyObject* key) noexcept;
  void set_erase(PyObject* key) noexcept;
  bool set_grow() noexcept;
  size_t slot_of(PyObject* key) const noexcept {
    // Fibonacci hashing: the multiply spreads the address bits, the top bits
    // index the table. The low 4 bits of an object address carry no information.
    return static_cast<size_t>(((reinterpret_cast<uintptr_t>(key) >> 4) * 0x9E3779B97F4A7C15ull) >>
                               set_shift_);
  }

  GrowableArray<PyObject*, 16> ids_;

  // Linear probing without tombstones (backward-shift deletion); empty slots are
  // null. Holds exactly ids_[kLinearLimit, size_). Load stays at most one half.
  PyObject** set_ = nullptr;
  size_t set_capacity_ = 0;  // a power of two, or 0
  size_t set_count_ = 0;
  int set_shift_ = 64;
};

}  // namespace tamsel
