// The decoder's read position.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamsel {

// `next` is the next unread byte; `remaining` counts the bytes from it to the
// end of the input. The position (what errors report) is input length minus
// `remaining`: a 0-based byte offset.
struct InputCursor {
  const uint8_t* next;
  size_t remaining;

  bool at_end() const noexcept { return remaining == 0; }
  uint8_t peek() const noexcept { return *next; }
  void advance(size_t n = 1) noexcept {
    next += n;
    remaining -= n;
  }
};

}  // namespace tamsel
