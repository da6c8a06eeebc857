// The validating string reader (the variant Fragment uses) and the UTF-8 check
// behind it: kind and byte position of every failure, cursor after success.
// Each input is a whole JSON string, opening quote at offset 0; it is placed
// right before an inaccessible page, so reading past the input faults.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "de/string_reader.h"
#include "de/utf8.h"

#include "guarded_buffer.h"

namespace {

using tamsel::DecodeError;
using tamsel::DecodeErrorKind;
using tamsel::InputCursor;
using Kind = DecodeErrorKind;

using tamsel_test::GuardedBuffer;

struct Outcome {
  std::optional<Kind> kind;  // empty: success
  size_t position;           // cursor position afterwards
};

Outcome validate(GuardedBuffer& buf, const std::string& input) {
  const uint8_t* data = buf.place(input);
  InputCursor cur{data + 1, input.size() - 1};
  DecodeError err;
  const bool ok = tamsel::read_string_valid(cur, err);
  return {ok ? std::nullopt : std::optional<Kind>(err.kind), input.size() - cur.remaining};
}

struct Case {
  const char* name;
  std::string input;
  std::optional<Kind> kind;
  size_t position;
};

std::vector<Case> cases() {
  const std::string lf(1, '\n');
  return {
      // Success: the cursor ends just past the closing quote.
      {"empty", R"("")", {}, 2},
      {"plain", R"("abc")", {}, 5},
      {"followed by more input", R"("ab"xyz)", {}, 4},
      {"slash escape", R"("\/")", {}, 4},
      {"every short escape", R"("\"\\\/\b\f\n\r\t")", {}, 18},
      {"u escape lower case", R"("\u00e9")", {}, 8},
      {"u escape upper case", R"("\u00E9")", {}, 8},
      {"u escape NUL", R"("\u0000")", {}, 8},
      {"surrogate pair", R"("\ud83d\ude00")", {}, 14},
      {"largest code point", R"("\uDBFF\uDFFF")", {}, 14},
      {"raw DEL", "\"\x7f\"", {}, 3},
      {"raw two-byte character", "\"\xc3\xa9\"", {}, 4},
      {"raw four-byte character", "\"\xf0\x9f\x98\x80\"", {}, 6},
      {"raw text around escapes", "\"\xc3\xa9\\n\xe2\x82\xac\\u0041\xf4\x8f\xbf\xbf\"", {}, 19},
      // Input ends inside the string.
      {"only the opening quote", "\"", Kind::UnexpectedEof, 1},
      {"no closing quote", R"("abc)", Kind::UnexpectedEof, 4},
      {"no closing quote after escape", R"("\nabc)", Kind::UnexpectedEof, 6},
      {"ends after backslash", R"("a\)", Kind::UnexpectedEof, 3},
      {"ends after first backslash", R"("\)", Kind::UnexpectedEof, 2},
      {"short u escape", R"("\u12)", Kind::UnexpectedEof, 3},
      {"short u escape at end", R"("\u)", Kind::UnexpectedEof, 3},
      {"short second u escape", R"("\ud83d\u12)", Kind::UnexpectedEof, 9},
      // Escapes.
      {"unknown letter", R"("\x")", Kind::InvalidEscape, 3},
      {"upper case U", R"("\U0041")", Kind::InvalidEscape, 3},
      {"escaped raw line feed", "\"\\" + lf + "\"", Kind::InvalidEscape, 3},
      {"sign among the digits", R"("\u+041")", Kind::InvalidEscape, 7},
      {"non-hex letter", R"("\u00g0")", Kind::InvalidEscape, 7},
      {"lone low surrogate", R"("\ude00")", Kind::InvalidEscape, 7},
      {"high surrogate then quote", R"("\ud83d")", Kind::InvalidEscape, 7},
      {"high surrogate at end", R"("\ud83d)", Kind::InvalidEscape, 7},
      {"high surrogate then text", R"("\ud83dxx")", Kind::InvalidEscape, 7},
      {"high surrogate then other escape", R"("\ud83d\n")", Kind::InvalidEscape, 7},
      {"high surrogate then BMP escape", R"("\ud83d\u0041")", Kind::InvalidEscape, 13},
      {"two high surrogates", R"("\ud83d\ud83d")", Kind::InvalidEscape, 13},
      {"high surrogate then bad hex", R"("\ud83d\uzzzz")", Kind::InvalidEscape, 13},
      // The 4 bytes after `u` taken on their own.
      {"u digits cut a UTF-8 sequence", "\"\\u000\xc3\xa9\"", Kind::InvalidUtf8, 3},
      {"u digits hold a whole character", "\"\\u00\xc3\xa9\"", Kind::InvalidEscape, 7},
      {"second u digits cut a sequence", "\"\\ud83d\\u000\xc3\xa9\"", Kind::InvalidUtf8, 9},
      // Control bytes: at the byte before any backslash, one past it after.
      {"raw line feed", "\"a" + lf + "b\"", Kind::UnescapedControl, 2},
      {"raw line feed after escape", "\"\\n" + lf + "\"", Kind::UnescapedControl, 4},
      {"raw tab", "\"abcdefgh\tijklmnop\"", Kind::UnescapedControl, 9},
      {"raw NUL", std::string("\"ab\0\"", 5), Kind::UnescapedControl, 3},
      {"raw 0x1F", "\"\x1f\"", Kind::UnescapedControl, 1},
      // Text that is not UTF-8: reported past the closing quote.
      {"byte 0xFF", "\"\xff\"", Kind::InvalidUtf8, 3},
      {"truncated sequence", "\"ab\xc3\"", Kind::InvalidUtf8, 5},
      {"overlong NUL", "\"\xc0\x80\"", Kind::InvalidUtf8, 4},
      {"encoded surrogate", "\"\xed\xa0\x80\"", Kind::InvalidUtf8, 5},
      {"above U+10FFFF", "\"\xf4\x90\x80\x80\"", Kind::InvalidUtf8, 6},
      {"bad byte after an escape", "\"\\n\xff\"", Kind::InvalidUtf8, 5},
      {"sequence cut by an escape", "\"\xc3\\n\xa9\"", Kind::InvalidUtf8, 6},
      {"sequence completed by an escape's letter", "\"\xc3\\u00a9\"", Kind::InvalidUtf8, 9},
      // A later failure of another kind wins over bad UTF-8 met before it.
      {"bad UTF-8 then bad escape", "\"\xff\\x\"", Kind::InvalidEscape, 4},
      {"bad UTF-8 then control byte", "\"\xff" + lf + "\"", Kind::UnescapedControl, 2},
      {"bad UTF-8 then no quote", "\"\xff\\n", Kind::UnexpectedEof, 4},
  };
}

TEST(StringReaderValid, KindAndPosition) {
  GuardedBuffer buf;
  for (const Case& c : cases()) {
    const Outcome got = validate(buf, c.input);
    EXPECT_EQ(got.kind, c.kind) << c.name;
    EXPECT_EQ(got.position, c.position) << c.name;
  }
}

TEST(StringReaderValid, LongStrings) {
  GuardedBuffer buf;
  for (size_t length : {15, 16, 17, 63, 64, 65, 1000}) {
    std::string plain(length, 'x');
    Outcome got = validate(buf, "\"" + plain + "\"");
    EXPECT_FALSE(got.kind);
    EXPECT_EQ(got.position, length + 2);
    // Without the closing quote: the end of the input.
    got = validate(buf, "\"" + plain);
    EXPECT_EQ(got.kind, Kind::UnexpectedEof);
    EXPECT_EQ(got.position, length + 1);
    // An escape near the end; then a control byte after it.
    got = validate(buf, "\"" + plain + "\\t\"");
    EXPECT_FALSE(got.kind);
    EXPECT_EQ(got.position, length + 4);
    got = validate(buf, "\"" + plain + "\\t\x01\"");
    EXPECT_EQ(got.kind, Kind::UnescapedControl);
    EXPECT_EQ(got.position, length + 4);
    // A control byte at every offset of the fast path.
    for (size_t at = 0; at < length && at < 70; ++at) {
      std::string text = "\"" + plain + "\"";
      text[1 + at] = '\x1f';
      got = validate(buf, text);
      EXPECT_EQ(got.kind, Kind::UnescapedControl);
      EXPECT_EQ(got.position, 1 + at);
    }
  }
}

// The definition of well-formed UTF-8, spelled out: a concatenation of the
// shortest encodings of scalar values.
bool utf8_reference(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    const uint8_t b = p[i];
    size_t len;
    uint32_t cp;
    if (b < 0x80) {
      len = 1, cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2, cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, cp = b & 0x07;
    } else {
      return false;
    }
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    const uint32_t shortest = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (len != shortest || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    i += len;
  }
  return true;
}

TEST(Utf8, EveryThreeByteSequence) {
  uint8_t bytes[3];
  for (uint32_t v = 0; v < (1u << 24); ++v) {
    bytes[0] = uint8_t(v >> 16), bytes[1] = uint8_t(v >> 8), bytes[2] = uint8_t(v);
    for (size_t n = 1; n <= 3; ++n) {
      if (n < 3 && (v & ((1u << (8 * (3 - n))) - 1)) != 0) continue;  // each prefix once
      ASSERT_EQ(tamsel::utf8_valid(bytes, n), utf8_reference(bytes, n))
          << std::hex << v << " " << n;
    }
  }
}

TEST(Utf8, FourByteLeadsAndRandomText) {
  // Every four-byte sequence whose lead is 0xF0 to 0xF7 and whose second byte
  // is at a range boundary, with the rest from a small set.
  const uint8_t edges[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  for (int lead = 0xF0; lead <= 0xF7; ++lead) {
    for (uint8_t b1 : edges) {
      for (uint8_t b2 : edges) {
        for (uint8_t b3 : edges) {
          const uint8_t bytes[4] = {uint8_t(lead), b1, b2, b3};
          EXPECT_EQ(tamsel::utf8_valid(bytes, 4), utf8_reference(bytes, 4));
        }
      }
    }
  }
  // Random text made of valid characters, sometimes with one byte changed, so
  // that both answers come up often and the word-at-a-time ASCII skip runs.
  std::mt19937_64 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::vector<uint8_t> text;
    const size_t chars = rng() % 40;
    for (size_t i = 0; i < chars; ++i) {
      uint32_t cp;
      switch (rng() % 4) {
        case 0:
          cp = rng() % 0x80;
          break;
        case 1:
          cp = 0x80 + rng() % 0x780;
          break;
        case 2:
          cp = 0x800 + rng() % 0xF800;
          break;
        default:
          cp = 0x10000 + rng() % 0x100000;
          break;
      }
      if (cp >= 0xD800 && cp <= 0xDFFF) cp = 'a';
      if (cp < 0x80) {
        text.push_back(uint8_t(cp));
      } else if (cp < 0x800) {
        text.insert(text.end(), {uint8_t(0xC0 | (cp >> 6)), uint8_t(0x80 | (cp & 0x3F))});
      } else if (cp < 0x10000) {
        text.insert(text.end(), {uint8_t(0xE0 | (cp >> 12)), uint8_t(0x80 | ((cp >> 6) & 0x3F)),
                                 uint8_t(0x80 | (cp & 0x3F))});
      } else {
        text.insert(text.end(), {uint8_t(0xF0 | (cp >> 18)), uint8_t(0x80 | ((cp >> 12) & 0x3F)),
                                 uint8_t(0x80 | ((cp >> 6) & 0x3F)), uint8_t(0x80 | (cp & 0x3F))});
      }
    }
    if (!text.empty() && rng() % 2 == 0) text[rng() % text.size()] = uint8_t(rng());
    EXPECT_EQ(tamsel::utf8_valid(text.data(), text.size()),
              utf8_reference(text.data(), text.size()));
  }
}

// Sequences at every place of runs long enough for the 32-byte form (where
// the processor has it): across its block boundaries and cut by the run's end,
// after ASCII and after other characters.
TEST(Utf8, SequencesAtEveryPlaceOfLongRuns) {
  std::vector<std::vector<uint8_t>> pieces;
  const uint8_t edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    for (uint8_t b1 : edges) {
      pieces.push_back({uint8_t(lead), b1});
      for (uint8_t b2 : {uint8_t(0x80), uint8_t(0xBF), uint8_t(0x41)}) {
        pieces.push_back({uint8_t(lead), b1, b2});
        pieces.push_back({uint8_t(lead), b1, b2, 0x80});
        pieces.push_back({uint8_t(lead), b1, b2, 0x41});
      }
    }
  }
  const std::vector<uint8_t> euro = {0xE2, 0x82, 0xAC};
  for (const bool wide_background : {false, true}) {
    for (size_t length : {32, 33, 63, 64, 65, 80}) {
      std::vector<uint8_t> base;
      while (base.size() < length) {
        if (wide_background && base.size() + 3 <= length) {
          base.insert(base.end(), euro.begin(), euro.end());
        } else {
          base.push_back('a');
        }
      }
      for (const auto& piece : pieces) {
        for (size_t at = 0; at < length; ++at) {
          std::vector<uint8_t> text = base;
          for (size_t k = 0; k < piece.size() && at + k < length; ++k) text[at + k] = piece[k];
          ASSERT_EQ(tamsel::utf8_valid(text.data(), text.size()),
                    utf8_reference(text.data(), text.size()))
              << "length " << length << " at " << at << " lead " << int(piece[0]);
#if defined(TAMSEL_SIMD_AVX2)
          if (tamsel::kHaveAvx2) {
            ASSERT_EQ(tamsel::utf8_valid_avx2(text.data(), text.size()),
                      utf8_reference(text.data(), text.size()))
                << "avx2 length " << length << " at " << at << " lead " << int(piece[0]);
          }
#endif
        }
      }
    }
  }
}

}  // namespace
