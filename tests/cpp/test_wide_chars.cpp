// The helpers of dumps' wide text, and the decoder's scan of a str's own
// units, against their definitions, in every form this build has (AVX-512
// and AVX2 where the processor has them, SSE2 or the portable loop): the
// length of the plain run of a str's 2- or 4-byte characters, with one
// character of every kind at every position of every length up to 70, input
// ending right before an inaccessible page; and the widening of characters
// into a wider storage and narrowing into a narrower one, which must write
// exactly `n` characters (narrowing reads past them only where it is told it
// may).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "guarded_buffer.h"
#include "simd/narrow.h"
#include "simd/plain_chars.h"
#include "simd/wide_scan.h"
#include "simd/widen.h"

namespace {

using tamsel_test::GuardedBuffer;

bool plain(uint32_t c) {
  return !(c < 0x20 || c == '"' || c == '\\' || (c >= 0xD800 && c < 0xE000));
}

// A scan of a str's own units as a plain-run form: it also gives the OR of
// the run's characters, and a wrong OR shows as a wrong length.
template <class Char, class Scan>
size_t scanned_run(const Char* s, size_t n, Scan scan) {
  uint32_t bits = 0;
  const size_t run = scan(s, n, bits);
  uint32_t expected = 0;
  for (size_t i = 0; i < run; ++i) expected |= s[i];
  return bits == expected ? run : n + 1;
}

template <class Char>
std::vector<size_t (*)(const Char*, size_t)> plain_forms() {
  std::vector<size_t (*)(const Char*, size_t)> forms{
      [](const Char* s, size_t n) { return tamsel::detail::plain_chars_tail(s, 0, n); },
      [](const Char* s, size_t n) { return tamsel::plain_chars_length(s, n); }};
#if defined(TAMSEL_SIMD_SSE2)
  forms.push_back([](const Char* s, size_t n) { return tamsel::detail::plain_chars_sse2(s, n); });
#endif
  // The decoder's scan of a str's own units, in each of its forms (the wider
  // ones for the lengths they take).
  forms.push_back([](const Char* s, size_t n) {
    return scanned_run(s, n, [](const Char* p, size_t m, uint32_t& bits) {
      return tamsel::wide_first_special(p, m, bits);
    });
  });
#if defined(TAMSEL_SIMD_AVX2)
  if (tamsel::kHaveAvx2) {
    forms.push_back([](const Char* s, size_t n) {
      if (n * sizeof(Char) < 64) return tamsel::plain_chars_length(s, n);
      return scanned_run(s, n, [](const Char* p, size_t m, uint32_t& bits) {
        return tamsel::wide_first_special_avx2(p, m, bits);
      });
    });
  }
#endif
#if defined(TAMSEL_SIMD_AVX512)
  if (tamsel::kHaveAvx512Bw) {
    forms.push_back([](const Char* s, size_t n) {
      if (n < 32) return tamsel::plain_chars_length(s, n);
      return scanned_run(s, n, [](const Char* p, size_t m, uint32_t& bits) {
        return tamsel::wide_first_special_avx512(p, m, bits);
      });
    });
  }
#endif
#if defined(TAMSEL_SIMD_AVX2)
  if (tamsel::kHaveAvx2) {
    forms.push_back([](const Char* s, size_t n) { return tamsel::detail::plain_chars_avx2(s, n); });
  }
#endif
  return forms;
}

template <class Char>
void check_plain_runs(const std::vector<uint32_t>& fillers, const std::vector<uint32_t>& specials) {
  GuardedBuffer guard;
  for (auto* form : plain_forms<Char>()) {
    for (const uint32_t filler : fillers) {
      for (size_t n = 0; n <= 70; ++n) {
        std::vector<Char> s(n, static_cast<Char>(filler));
        const auto* placed = reinterpret_cast<const Char*>(guard.place(s.data(), n * sizeof(Char)));
        ASSERT_EQ(form(placed, n), n) << "filler " << filler << " length " << n;
        for (size_t at = 0; at < n; ++at) {
          for (const uint32_t special : specials) {
            s[at] = static_cast<Char>(special);
            placed = reinterpret_cast<const Char*>(guard.place(s.data(), n * sizeof(Char)));
            ASSERT_EQ(form(placed, n), plain(special) ? n : at)
                << "filler " << filler << " special " << special << " at " << at << " of " << n;
          }
          s[at] = static_cast<Char>(filler);
        }
      }
    }
  }
}

TEST(PlainChars, TwoByteCharacters) {
  check_plain_runs<uint16_t>({'a', 0xE9, 0x65E5, 0xFFFF},
                             {0, 0x1F, '"', '\\', 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0x20, 0x7F,
                              0xD7FF, 0xE000, 0x8000, 0x2022, 0x225C, 0x0122});
}

TEST(PlainChars, FourByteCharacters) {
  check_plain_runs<uint32_t>({'a', 0x65E5, 0x1F600, 0x10FFFF},
                             {0, 0x1F, '"', '\\', 0xD800, 0xDFFF, 0x20, 0xE000, 0x10000, 0x1D800,
                              0x10FFFF, 0x10022, 0x1005C});
}

template <class From, class To>
void check_widen(uint32_t top) {
  for (size_t n = 0; n <= 70; ++n) {
    std::vector<From> from(n);
    for (size_t i = 0; i < n; ++i) from[i] = static_cast<From>(top - i * 7);
    // Two sentinels after the `n` characters: nothing may be written there.
    std::vector<To> to(n + 2, static_cast<To>(0xA5A5A5A5u));
    tamsel::widen(from.data(), n, to.data());
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(to[i], from[i]) << i << " of " << n;
    ASSERT_EQ(to[n], static_cast<To>(0xA5A5A5A5u));
    ASSERT_EQ(to[n + 1], static_cast<To>(0xA5A5A5A5u));
  }
}

TEST(Widen, EveryWidthAndLength) {
  check_widen<uint8_t, uint16_t>(0xFF);
  check_widen<uint8_t, uint32_t>(0xFF);
  check_widen<uint16_t, uint32_t>(0xFFFF);
}

template <class From, class To>
void check_narrow(uint32_t top) {
  GuardedBuffer guard;
  for (size_t n = 0; n <= 100; ++n) {
    std::vector<From> from(n + 16);
    for (size_t i = 0; i < from.size(); ++i) from[i] = static_cast<From>(top - (i * 7) % (top + 1));
    for (const size_t readable : {n, n + 16}) {
      // Input that ends right before an inaccessible page.
      const auto* placed =
          reinterpret_cast<const From*>(guard.place(from.data(), readable * sizeof(From)));
      std::vector<To> to(n + 2, static_cast<To>(0xA5A5u));
      tamsel::narrow(to.data(), placed, n, readable);
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(to[i], from[i]) << i << " of " << n;
      ASSERT_EQ(to[n], static_cast<To>(0xA5A5u)) << n;
      ASSERT_EQ(to[n + 1], static_cast<To>(0xA5A5u)) << n;
    }
  }
}

TEST(Narrow, EveryWidthAndLength) {
  check_narrow<uint16_t, uint8_t>(0xFF);
  check_narrow<uint32_t, uint8_t>(0xFF);
  check_narrow<uint32_t, uint16_t>(0xFFFF);
}

}  // namespace
