// The decoder's read position.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamsel {

// `next` is the next unread unit; `remaining` counts the units from it to the
// end of the input. For bytes (UTF-8 text, `InputCursor`) the position that
// errors report is input length minus `remaining`: a 0-based byte offset. A
// str that is not ASCII may be read in its own units (`Latin1`, `uint16_t`,
// `uint32_t`; de/wide_text.h), and a failure there is reported by reading the
// text again as UTF-8.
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

// A character of a str stored one byte per character that is not all ASCII
// (Latin-1): a type of its own, so that the decoder tells it from a byte of
// UTF-8. It compares and converts as its code point.
struct Latin1 {
  uint8_t value;
  constexpr operator uint32_t() const noexcept { return value; }
};
static_assert(sizeof(Latin1) == 1);

}  // namespace tamsel
