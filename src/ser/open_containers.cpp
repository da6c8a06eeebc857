/*
 * Open-addressing table behind enter, leave and contains for deep nestings. enter calls
 * set_insert, which grows the table on demand, so the first allocation comes with the 17th open
 * container. Lookup and erase rely on that: they run only while a deep identity is recorded, hence
 * on an existing table.
 */
#include "ser/open_containers.h"

#include <bit>
#include <cstring>

namespace tamsel {

OpenContainers::~OpenContainers() {
  PyMem_Free(set_);
}

bool OpenContainers::set_contains(PyObject* key) const noexcept {
  const size_t mask = set_capacity_ - 1;
  // Ends because at least half the slots are null.
  for (size_t slot = slot_of(key);; slot = (slot + 1) & mask) {
    PyObject* entry = set_[slot];
    if (entry == key) return true;
    if (entry == nullptr) return false;
  }
}

bool OpenContainers::set_grow() noexcept {
  const size_t capacity = set_capacity_ == 0 ? 256 : set_capacity_ * 2;
  if (capacity > static_cast<size_t>(PY_SSIZE_T_MAX) / sizeof(PyObject*)) {
    PyErr_NoMemory();
    return false;
  }
  auto* table = static_cast<PyObject**>(PyMem_Malloc(capacity * sizeof(PyObject*)));
  if (table == nullptr) {
    PyErr_NoMemory();
    return false;
  }
  // Null marks an empty slot, so probing needs zeroed memory. Until here a failure leaves the old
  // table intact.
  std::memset(table, 0, capacity * sizeof(PyObject*));
  PyObject** old = set_;
  const size_t old_capacity = set_capacity_;
  set_ = table;
  set_capacity_ = capacity;
  // For 256 slots the shift is 56, leaving the top 8 bits as index; slot_of needs it before the
  // rehash below.
  set_shift_ = 64 - std::countr_zero(capacity);
  const size_t mask = capacity - 1;
  for (size_t i = 0; i < old_capacity; ++i) {
    if (old[i] == nullptr) continue;
    size_t slot = slot_of(old[i]);
    while (set_[slot] != nullptr) slot = (slot + 1) & mask;
    set_[slot] = old[i];
  }
  PyMem_Free(old);
  return true;
}

bool OpenContainers::set_insert(PyObject* key) noexcept {
  // The caller has checked that `key` is absent.
  if ((set_count_ + 1) * 2 > set_capacity_ && !set_grow()) return false;
  const size_t mask = set_capacity_ - 1;
  size_t slot = slot_of(key);
  while (set_[slot] != nullptr) slot = (slot + 1) & mask;
  set_[slot] = key;
  ++set_count_;
  return true;
}

void OpenContainers::set_erase(PyObject* key) noexcept {
  const size_t mask = set_capacity_ - 1;
  // The key must be present: this search does not stop at null.
  size_t hole = slot_of(key);
  while (set_[hole] != key) hole = (hole + 1) & mask;
  // Backward shift: move later members of the probe run into the hole when
  // their home slot does not lie cyclically within (hole, current].
  for (size_t next = (hole + 1) & mask; set_[next] != nullptr; next = (next + 1) & mask) {
    const size_t home = slot_of(set_[next]);
    // With hole 5 and next 7, home 6 stays but home 5 moves, since a null at 5 would hide it.
    const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
    if (!stays) {
      set_[hole] = set_[next];
      hole = next;
    }
  }
  set_[hole] = nullptr;
  --set_count_;
}

}  // namespace tamsel
