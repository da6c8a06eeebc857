// Copying a run of bytes whose length is known only at run time, without a
// call into the C library for the short runs that dominate JSON (keys, short
// values): two overlapping fixed-size moves cover any length in their range.
// Reads and writes stay within [src, src + n) and [dst, dst + n).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tamsel {

inline void copy_bytes(void* dst, const void* src, size_t n) noexcept {
  auto* d = static_cast<char*>(dst);
  const auto* s = static_cast<const char*>(src);
  if (n >= 8) {
    if (n > 16) {
      std::memcpy(d, s, n);
      return;
    }
    uint64_t head, tail;
    std::memcpy(&head, s, 8);
    std::memcpy(&tail, s + n - 8, 8);
    std::memcpy(d, &head, 8);
    std::memcpy(d + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, s, 4);
    std::memcpy(&tail, s + n - 4, 4);
    std::memcpy(d, &head, 4);
    std::memcpy(d + n - 4, &tail, 4);
  } else if (n != 0) {
    // 1 to 3 bytes: the first, the middle and the last (some the same).
    const char first = s[0], middle = s[n / 2], last = s[n - 1];
    d[0] = first;
    d[n / 2] = middle;
    d[n - 1] = last;
  }
}

}  // namespace tamsel
