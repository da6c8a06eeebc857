// The characters of `dumps` text beyond the first 256, kept apart from the
// rest until the result is made.
//
// `dumps` returns a str, whose storage takes 1, 2 or 4 bytes per character,
// as its widest character needs. The encoder writes the text of everything
// else (structure, numbers, keys and strings of characters below 256, the
// escapes inside any string) one byte per character into the OutputBuffer,
// the Latin-1 characters as the byte of their value. A string holding a wider
// character is written as runs of its characters that stand as they are
// (recorded here as parts: where the run goes in the byte text, and which
// characters of which str it is) between the escapes and quotes in the byte
// text. Nothing is copied twice: each part holds a reference to its str and
// is read from the str's own storage when the result is assembled, once, in
// its final width, from the byte text and the parts in the order they were
// written.
//
// Only exact strs are held, so that letting one go runs no Python code. A
// part's characters are those of a str, so the result is canonical: the
// result is 4 bytes per character only if some part's str holds a character
// above 0xFFFF, else 2 (there is some part, so a character above 0xFF).
#pragma once

#include <Python.h>

#include <cstddef>

#include "module/growable_array.h"

namespace tamsel {

class WideText {
 public:
  WideText() noexcept = default;
  WideText(const WideText&) = delete;
  WideText& operator=(const WideText&) = delete;
  ~WideText() { clear(); }

  bool empty() const noexcept { return parts_.size() == 0; }
  void clear() noexcept { drop_from(0); }
  // Forgets the parts at `offset` of the byte text and after it.
  void drop_from(size_t offset) noexcept;

  // Records the `length` characters of `str` (an exact str of 2 or 4 bytes
  // per character) from its character `start` on as a part at byte `offset`
  // of the text, taking a new reference to it. False with MemoryError set
  // when there is no room for the part.
  [[nodiscard]] bool append(size_t offset, PyObject* str, size_t start, size_t length) noexcept;

  // The result: the `length` bytes of `text` (characters below 256) with every
  // part in its place, as a new str, or null with the exception set. Only
  // when not empty().
  PyObject* assemble(const uint8_t* text, size_t length) noexcept;

 private:
  struct Part {
    size_t offset;  // where in the byte text the part goes
    PyObject* str;  // owned
    size_t start;   // its first character in `str`
    size_t length;  // characters
  };

  GrowableArray<Part, 8> parts_;
};

}  // namespace tamsel
