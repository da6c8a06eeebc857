// The entries of a dict read from its table in place instead of through
// PyDict_Next, whose call and checks cost more per entry than writing a short
// key and a small value: with a global lock, by a walk that keeps a pointer
// to the next entry, for a dict that cannot change while it is read (no
// Python code run during the walk); free-threaded, by index, inside the
// dict's critical section, where no other thread changes it.
//
// The table's layout is the interpreter's own, not part of its API: only the
// versions named here read it; every other version, and every dict whose
// values are stored apart from its keys (an object's attribute dict), takes
// PyDict_Next. Both walk the same entries in the same order: the position is
// an entry's index in the table either way.
//
// The same layout tells the free-threaded encoder whether a dict gained a key
// between two of its critical sections (dict_table_count).
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

namespace tamsel {

#if PY_VERSION_HEX >= 0x030D0000 && PY_VERSION_HEX < 0x03100000
#define TAMSEL_DICT_TABLE_KNOWN 1
namespace detail {
// The fixed head of the table of keys; the index table follows it, then the
// entries: key and value, after a hash when the keys are not all str. (A
// free-threaded build keeps a one-byte lock after `kind`, in what is padding
// here.)
struct DictKeysHead {
  Py_ssize_t refcnt;
  uint8_t log2_size;
  uint8_t log2_index_bytes;
  uint8_t kind;  // 0: keys of any type (entries with a hash), else str keys only
  uint32_t version;
  Py_ssize_t usable;
  Py_ssize_t nentries;  // entries ever placed in this table, deleted ones included
};
static_assert(sizeof(DictKeysHead) == 32);
}  // namespace detail

// Free-threaded, how a dict written across several critical sections of its
// own tells whether a key came or went in between: a key's removal lowers its
// size, and a new key (even one that replaces a removed one) either takes the
// next entry of its table, raising the table's count, or comes with a new
// table. Only for a dict whose values are in its table (no split table, whose
// keys other dicts share), read inside its critical section.
inline constexpr bool kDictChangesSeen = true;
inline Py_ssize_t dict_table_count(PyObject* dict) noexcept {
  return reinterpret_cast<const detail::DictKeysHead*>(
             reinterpret_cast<PyDictObject*>(dict)->ma_keys)
      ->nentries;
}
#else
inline constexpr bool kDictChangesSeen = false;
inline Py_ssize_t dict_table_count(PyObject*) noexcept {
  return 0;
}
#endif

#ifdef TAMSEL_DICT_TABLE_KNOWN

// The entries of `dict`'s table: `slot` at the first entry's key slot, the
// distance in slots from one entry to the next (2 or 3) returned; 0 when the
// dict's entries must be read through PyDict_Next (its values are stored
// apart from its keys). With a global lock, valid until Python code runs;
// free-threaded, only inside the dict's critical section, since every writer
// of a dict holds it.
inline uint8_t table_entries(PyObject* dict, PyObject* const*& slot) noexcept {
  auto* d = reinterpret_cast<PyDictObject*>(dict);
  if (d->ma_values != nullptr) return 0;
  const auto* head = reinterpret_cast<const detail::DictKeysHead*>(d->ma_keys);
  const char* entries =
      reinterpret_cast<const char*>(head + 1) + (size_t{1} << head->log2_index_bytes);
  // Entries of a str-keyed table are (key, value), others (hash, key, value).
  const bool hashed = head->kind == 0;
  slot = reinterpret_cast<PyObject* const*>(entries) + hashed;
  return hashed ? 3 : 2;
}
#else
inline uint8_t table_entries(PyObject*, PyObject* const*&) noexcept {
  return 0;
}
#endif

// Where the walk of a dict that cannot change while it is read starts (see
// table_entries); 0 when its entries must be read through PyDict_Next, as on
// a free-threaded build, whose dicts may change between two entries.
inline uint8_t start_fixed_walk(PyObject* dict, PyObject* const*& slot) noexcept {
#ifdef Py_GIL_DISABLED
  (void)dict;
  (void)slot;
  return 0;
#else
  return table_entries(dict, slot);
#endif
}

// Puts the next entry into `key` and `value` (borrowed) and moves past it.
// The dict must have one more entry. A deleted entry's value is null.
inline void next_fixed_entry(PyObject* const*& slot, uint8_t stride, PyObject*& key,
                             PyObject*& value) noexcept {
  PyObject* const* entry = slot;
  while (entry[1] == nullptr) entry += stride;
  key = entry[0];
  value = entry[1];
  slot = entry + stride;
}

}  // namespace tamsel
