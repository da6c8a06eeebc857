// The characters of `dumps` text beyond the first 256, kept apart from the
// rest until the result is made.
//
// `dumps` returns a str, whose storage takes 1, 2 or 4 bytes per character,
// as its widest character needs. The encoder writes the text of everything
// else (structure, numbers, keys and strings of characters below 256) one
// byte per character into the OutputBuffer, the Latin-1 characters as the
// byte of their value. The contents of each string holding a wider character
// go, quoted text already escaped, into one of two arrays here (2-byte
// characters, 4-byte characters), recorded as a part: where it goes in the
// byte text and where it lies in its array. Nothing is ever re-encoded: the
// result is assembled once, in its final width, from the byte text and the
// parts, in the order they were written.
//
// A part's characters are those of the string, so the result is canonical:
// a part in the 4-byte array holds a character above 0xFFFF, one in the
// 2-byte array a character above 0xFF.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "module/growable_array.h"

namespace tamsel {

class WideText {
 public:
  enum class Append : uint8_t {
    Done,
    Failed,     // MemoryError raised
    Surrogate,  // a lone surrogate: nothing recorded, no exception set
  };

  bool empty() const noexcept { return parts_.size() == 0; }
  void clear() noexcept {
    parts_.truncate(0);
    units2_.truncate(0);
    units4_.truncate(0);
  }
  // Forgets the parts at `offset` of the byte text and after it.
  void drop_from(size_t offset) noexcept;

  // Records the `length` characters at `data` (`kind` 2 or 4, as the
  // interpreter stores them) as a part at byte `offset` of the text: escaped
  // as a JSON string's contents when `escape` is set (the quote, the
  // backslash and the control characters; then a lone surrogate, which no
  // JSON text may hold, is refused), else copied as they are.
  Append append(size_t offset, int kind, const void* data, size_t length, bool escape) noexcept;

  // The result: the `length` bytes of `text` (characters below 256) with every
  // part in its place, as a new str, or null with the exception set. Only
  // when not empty().
  PyObject* assemble(const uint8_t* text, size_t length) noexcept;

 private:
  struct Part {
    size_t offset;  // where in the byte text the part goes
    size_t start;   // its first character in its array
    size_t length;  // characters
    bool wide4;     // in units4_, else in units2_
  };

  GrowableArray<Part, 4> parts_;
  GrowableArray<uint16_t, 64> units2_;
  GrowableArray<uint32_t, 32> units4_;
};

}  // namespace tamsel
