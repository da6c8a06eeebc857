// The cycle check's scan over open containers (contains_linear, whose vector
// form is SSE2 or Advanced SIMD) against the one-at-a-time reference: every
// count up to 40, the key at every index or absent, the array ending right
// before an inaccessible page.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "simd/linear_search.h"

#include "guarded_buffer.h"

namespace {

using tamsel_test::GuardedBuffer;

int* fake(uint64_t bits) {
  return reinterpret_cast<int*>(static_cast<uintptr_t>(bits));
}

TEST(LinearSearch, EveryCountAndIndex) {
  GuardedBuffer buf;
  const uint64_t key_bits = 0x00007F12345678A0ull;
  const int* key = fake(key_bits);
  // Entries that share one 32-bit half with the key: a form that compares
  // halves must not take them for it.
  const std::vector<uint64_t> near_misses = {
      (key_bits & 0xFFFFFFFFull) | 0x00007E0000000000ull,
      (key_bits & ~0xFFFFFFFFull) | 0x9ABCDEF0ull,
      key_bits ^ 1,
      key_bits ^ (uint64_t{1} << 63),
  };
  for (size_t n = 0; n <= 40; ++n) {
    for (size_t at = 0; at <= n + 1; ++at) {
      // at == n: the key just past the counted entries; at > n: nowhere.
      std::vector<int*> items(n + 1);
      for (size_t i = 0; i <= n; ++i) items[i] = fake(near_misses[i % near_misses.size()]);
      if (at <= n) items[at] = fake(key_bits);
      auto* placed = reinterpret_cast<int* const*>(
          buf.place(items.data(), (at == n ? n + 1 : n) * sizeof(int*)));
      const bool want = at < n;
      ASSERT_EQ(tamsel::contains_linear_plain(placed, n, key), want) << n << " " << at;
      ASSERT_EQ(tamsel::contains_linear(placed, n, key), want) << n << " " << at;
    }
  }
}

}  // namespace
