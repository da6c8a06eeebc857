// The text of one escaped character, shared by the writers of UTF-8 text and
// of a str's own characters: the quote and the backslash behind a backslash,
// a control character as "\u00XX" with lower-case hex.
#pragma once

#include <cstdint>

namespace tamsel {

// Bytes the escape of `c` (a byte, or a character below 0x80) adds to the one it replaces: 0 when
// `c` stands as it is, 1 for the quote and the backslash, 5 for a control character.
struct EscapeGrowth {
  uint8_t extra[256];
  constexpr EscapeGrowth() : extra() {
    for (int c = 0; c < 0x20; ++c) extra[c] = 5;
    extra['"'] = 1;
    extra['\\'] = 1;
  }
};
inline constexpr EscapeGrowth kEscapeGrowth{};

// Writes the escape of `c`, whose growth `extra` is 1 or 5, at `p` (bytes, or
// the characters of a str's storage); returns the end of what it wrote.
template <class Out>
inline Out* put_escape(Out* p, uint32_t c, uint8_t extra) noexcept {
  constexpr char kHexDigits[] = "0123456789abcdef";
  *p++ = '\\';
  if (extra == 1) {
    *p++ = static_cast<Out>(c);
    return p;
  }
  p[0] = 'u';
  p[1] = '0';
  p[2] = '0';
  p[3] = static_cast<Out>(kHexDigits[c >> 4]);
  p[4] = static_cast<Out>(kHexDigits[c & 0xF]);
  return p + 5;
}

}  // namespace tamsel
