/*
 * Builds the final str by interleaving one-byte text with runs read from other strs. Appending
 * records a run and takes a reference, and dropping releases references from the tail. Assembly
 * first sizes the result, then fills it in one pass, leaving the parts in place.
 */
#include "ser/wide_text.h"

#include <cstring>

#include "simd/widen.h"

namespace tamsel {
namespace {

// Copies `n` characters of `kind` at `from` into a result of `Char`s, at
// least as wide; returns the end of what it wrote.
template <class Char>
Char* put_chars(int kind, const void* from, size_t n, Char* to) noexcept {
  if (kind == sizeof(Char)) {
    std::memcpy(to, from, n * sizeof(Char));
  } else if (kind == PyUnicode_1BYTE_KIND) {
    widen(static_cast<const uint8_t*>(from), n, to);
  } else if constexpr (sizeof(Char) == 4) {
    // Four-byte input never meets a two-byte result, because assemble picks four bytes once any
    // part has that kind.
    widen(static_cast<const uint16_t*>(from), n, to);
  }
  return to + n;
}

}  // namespace

bool WideText::append(size_t offset, PyObject* str, size_t start, size_t length) noexcept {
  Part* part = parts_.push_slot();
  // Checked before the reference is taken, so failure leaves nothing to release.
  if (part == nullptr) {
    PyErr_NoMemory();
    return false;
  }
  *part = Part{offset, Py_NewRef(str), start, length};
  return true;
}

// Scanning back from the end suffices because offsets never decrease.
void WideText::drop_from(size_t offset) noexcept {
  size_t n = parts_.size();
  while (n > 0 && parts_[n - 1].offset >= offset) Py_DECREF(parts_[--n].str);
  parts_.truncate(n);
}

PyObject* WideText::assemble(const uint8_t* text, size_t length) noexcept {
  size_t total = length;
  bool four = false;
  for (size_t i = 0; i < parts_.size(); ++i) {
    total += parts_[i].length;
    four |= PyUnicode_KIND(parts_[i].str) == PyUnicode_4BYTE_KIND;
  }
  if (total > static_cast<size_t>(PY_SSIZE_T_MAX)) return PyErr_NoMemory();
  PyObject* result = PyUnicode_New(static_cast<Py_ssize_t>(total), four ? 0x10FFFF : 0xFFFF);
  if (result == nullptr) return nullptr;
  const auto fill = [&](auto* out) {
    size_t done = 0;  // bytes of `text` placed
    for (size_t i = 0; i < parts_.size(); ++i) {
      const Part& part = parts_[i];
      // For a text of two quotes and a 3-character part at offset 1, this copies one quote, the
      // part follows, and the final copy adds the other: 5 characters.
      out = put_chars(PyUnicode_1BYTE_KIND, text + done, part.offset - done, out);
      done = part.offset;
      const int kind = PyUnicode_KIND(part.str);
      out = put_chars(kind, static_cast<const char*>(PyUnicode_DATA(part.str)) + part.start * kind,
                      part.length, out);
    }
    put_chars(PyUnicode_1BYTE_KIND, text + done, length - done, out);
  };
  if (four) {
    fill(static_cast<uint32_t*>(PyUnicode_DATA(result)));
  } else {
    fill(static_cast<uint16_t*>(PyUnicode_DATA(result)));
  }
  return result;
}

}  // namespace tamsel
