// The decoder's read position.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamsel {

// `next` is the next unread unit; `remaining` counts the units from it to the
// end of the input. For bytes (UTF-8 text, `InputCursor`) the position that
// errors report is input length minus `remaining`: a 0-based byte offset. A
// str of two or four bytes per character is read in its own units
// (de/wide_text.h), and a failure there is reported by reading the text again
// as UTF-8.
template <class Unit>
struct BasicCursor {
  const Unit* next;
  size_t remaining;

  bool at_end() const noexcept { return remaining == 0; }
  Unit peek() const noexcept { return *next; }
  void advance(size_t n = 1) noexcept {
    next += n;
    remaining -= n;
  }
};

using InputCursor = BasicCursor<uint8_t>;

}  // namespace tamsel
