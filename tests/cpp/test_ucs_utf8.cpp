// The AVX2 writer of a str's own characters as UTF-8 against a character by
// character definition: strings of each storage width and every length up to
// 40, built of characters of each UTF-8 width, with one character of every
// kind (escaped, surrogate, each width's edges) at every position; input
// ending right before an inaccessible page, output checked for stores past
// the allowed slack.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "guarded_buffer.h"
#include "simd/ucs_utf8_avx2.h"

#if defined(TAMSEL_SIMD_AVX2)
namespace {

using tamsel_test::GuardedBuffer;

void append_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool refused(uint32_t c) {
  return c < 0x20 || c == '"' || c == '\\' || (c >= 0xD800 && c < 0xE000);
}

// How many characters the run must take: whole steps up to the first one
// holding a refused character; then the rest of the string when it is shorter
// than a step, the string has a whole step and (4-byte storage) the last
// step's worth of characters is below 0x10000.
template <class Char>
size_t expected_run(const std::vector<Char>& s) {
  const size_t n = s.size();
  const size_t step = sizeof(Char) == 1 ? 16 : 8;
  const auto clean = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
      if (refused(s[i])) return false;
    return true;
  };
  size_t i = 0;
  while (i + step <= n && clean(i, i + step)) i += step;
  if (i + step <= n || i == n || n < step || !clean(i, n)) return i;
  if (sizeof(Char) == 4) {
    for (size_t j = n - step; j < n; ++j)
      if (s[j] > 0xFFFF) return i;
  }
  return n;
}

template <class Char>
void check(GuardedBuffer& buf, const std::vector<Char>& chars) {
  const size_t n = chars.size();
  const auto* s = reinterpret_cast<const Char*>(buf.place(chars.data(), n * sizeof(Char)));
  constexpr char kUntouched = static_cast<char>(0xEE);
  std::vector<char> out(n * 4 + tamsel::kUtf8RunSlack + 16, kUntouched);
  char* p = out.data();
  const size_t taken = tamsel::utf8_run_avx2(s, n, p);
  std::string text;
  for (size_t i = 0; i < taken; ++i) append_utf8(text, chars[i]);
  std::string where = "width " + std::to_string(sizeof(Char)) + ", chars";
  for (Char c : chars) where += " " + std::to_string(c);
  ASSERT_EQ(taken, expected_run(chars)) << where;
  ASSERT_EQ(std::string(out.data(), p), text) << where;
  for (const char* q = p + tamsel::kUtf8RunSlack; q < out.data() + out.size(); ++q)
    ASSERT_EQ(*q, kUntouched) << where << ": stored at " << (q - p) << " past the text";
}

template <class Char>
void every_special_at_every_position(const std::vector<std::vector<uint32_t>>& fillers,
                                     const std::vector<uint32_t>& specials) {
  if (!tamsel::kHaveAvx2) GTEST_SKIP() << "no AVX2";
  GuardedBuffer buf;
  for (const auto& filler : fillers) {
    for (size_t length = 0; length <= 40; ++length) {
      std::vector<Char> base(length);
      for (size_t i = 0; i < length; ++i) base[i] = static_cast<Char>(filler[i % filler.size()]);
      check(buf, base);
      for (size_t at = 0; at < length; ++at) {
        for (uint32_t special : specials) {
          std::vector<Char> chars = base;
          chars[at] = static_cast<Char>(special);
          check(buf, chars);
          if (::testing::Test::HasFatalFailure()) return;
        }
      }
    }
  }
}

const std::vector<uint32_t> kSpecials1 = {'"',  '\\', 0x00, 0x1F, 0x20, 'a',
                                          0x7F, 0x80, 0xBF, 0xC0, 0xE9, 0xFF};

std::vector<uint32_t> specials2() {
  std::vector<uint32_t> v = kSpecials1;
  for (uint32_t c :
       {0x100u, 0x7FFu, 0x800u, 0xD7FFu, 0xD800u, 0xDBFFu, 0xDC00u, 0xDFFFu, 0xE000u, 0xFFFFu})
    v.push_back(c);
  return v;
}

TEST(Utf8RunAvx2, OneByteCharacters) {
  every_special_at_every_position<uint8_t>({{'a'}, {0xE9}, {'x', 0xFF, 0x80, ' '}}, kSpecials1);
}

TEST(Utf8RunAvx2, TwoByteCharacters) {
  every_special_at_every_position<uint16_t>(
      {{'a'}, {0x3B1}, {0x65E5}, {'x', 0x7FF, 0x800, 0xFFFF, 0xE9}, {0x65E5, 'a', 'b'}},
      specials2());
}

TEST(Utf8RunAvx2, FourByteCharacters) {
  std::vector<uint32_t> specials = specials2();
  for (uint32_t c : {0x10000u, 0x1F600u, 0x10FFFFu}) specials.push_back(c);
  every_special_at_every_position<uint32_t>(
      {{'a'}, {0x65E5, 0x3B1}, {0x1F600}, {'x', 0x10FFFF, 0x800, 0xE9}, {0x10000, 'a', 'b', 'c'}},
      specials);
}

}  // namespace
#endif
