// Reference checks for the fuzz targets, written from the documented rules and
// sharing no code with src/: RFC 8259 with exactly four whitespace bytes, the
// JSON number grammar (a float that overflows is refused; glibc's strtod,
// which is correctly rounded, converts), the string rules (decoded text must
// be well-formed UTF-8 in the sense of RFC 3629), and the nesting depth that
// depth_limit bounds. Plain and slow on purpose.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace reference {

inline bool is_ws(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

inline int hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RFC 3629, decoding each character and checking its value.
inline bool utf8_well_formed(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const uint8_t b = uint8_t(s[i]);
    size_t n;
    uint32_t cp, min;
    if (b < 0x80) { ++i; continue; }
    if ((b & 0xE0) == 0xC0) { n = 2; cp = b & 0x1F; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { n = 3; cp = b & 0x0F; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { n = 4; cp = b & 0x07; min = 0x10000; }
    else return false;
    if (s.size() - i < n) return false;
    for (size_t k = 1; k < n; ++k) {
      const uint8_t c = uint8_t(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

inline void put_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

struct Cursor {
  const uint8_t* p;
  const uint8_t* e;
  bool end() const { return p == e; }
  void ws() { while (p != e && is_ws(*p)) ++p; }
};

inline bool read_hex4(Cursor& c, uint32_t& unit) {
  if (c.e - c.p < 4) return false;
  unit = 0;
  for (int k = 0; k < 4; ++k) {
    const int h = hex_value(c.p[k]);
    if (h < 0) return false;
    unit = unit * 16 + uint32_t(h);
  }
  c.p += 4;
  return true;
}

// After the opening quote; on success past the closing quote, `text` decoded.
inline bool string(Cursor& c, std::string& text) {
  for (;;) {
    if (c.end()) return false;
    const uint8_t b = *c.p++;
    if (b == '"') break;
    if (b < 0x20) return false;
    if (b != '\\') { text += char(b); continue; }
    if (c.end()) return false;
    const uint8_t letter = *c.p++;
    switch (letter) {
      case '"': text += '"'; break;
      case '\\': text += '\\'; break;
      case '/': text += '/'; break;
      case 'b': text += '\b'; break;
      case 'f': text += '\f'; break;
      case 'n': text += '\n'; break;
      case 'r': text += '\r'; break;
      case 't': text += '\t'; break;
      case 'u': {
        uint32_t unit;
        if (!read_hex4(c, unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          if (c.e - c.p < 2 || c.p[0] != '\\' || c.p[1] != 'u') return false;
          c.p += 2;
          uint32_t low;
          if (!read_hex4(c, low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return false;
          unit = 0x10000 + (unit - 0xD800) * 0x400 + (low - 0xDC00);
        }
        put_utf8(text, unit);
        break;
      }
      default: return false;
    }
  }
  return utf8_well_formed(text);
}

// The number grammar alone. On success `c` is past the number.
inline bool number_text(Cursor& c, bool& is_float) {
  is_float = false;
  if (!c.end() && *c.p == '-') ++c.p;
  if (c.end() || !is_digit(*c.p)) return false;
  if (*c.p == '0') {
    ++c.p;
  } else {
    while (!c.end() && is_digit(*c.p)) ++c.p;
  }
  if (!c.end() && *c.p == '.') {
    ++c.p;
    is_float = true;
    if (c.end() || !is_digit(*c.p)) return false;
    while (!c.end() && is_digit(*c.p)) ++c.p;
  }
  if (!c.end() && (*c.p == 'e' || *c.p == 'E')) {
    ++c.p;
    is_float = true;
    if (!c.end() && (*c.p == '+' || *c.p == '-')) ++c.p;
    if (c.end() || !is_digit(*c.p)) return false;
    while (!c.end() && is_digit(*c.p)) ++c.p;
  }
  return true;
}

// Correctly rounded (glibc); false when the value overflows to infinity.
inline bool float_value(const uint8_t* text, size_t length, double& out) {
  std::string copy(reinterpret_cast<const char*>(text), length);
  char* end = nullptr;
  out = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) std::abort();  // the grammar was checked
  return !std::isinf(out);
}

inline bool number(Cursor& c) {
  const uint8_t* start = c.p;
  bool is_float;
  if (!number_text(c, is_float)) return false;
  double d;
  return !is_float || float_value(start, size_t(c.p - start), d);
}

inline bool literal(Cursor& c, const char* word) {
  const size_t n = std::strlen(word);
  if (size_t(c.e - c.p) < n || std::memcmp(c.p, word, n) != 0) return false;
  c.p += n;
  return true;
}

// Whether the bytes are one JSON text; `depth` gets the largest frame-stack
// length the decoder reaches (1 for the root, plus one for every non-empty
// container around the deepest value), valid only on success.
inline bool validate(const uint8_t* data, size_t length, size_t& depth) {
  Cursor c{data, data + length};
  std::vector<uint8_t> open;  // the non-empty containers we are inside, '[' or '{'
  std::string scratch;
  // A member's key (the cursor on its quote), the colon and the whitespace
  // around it.
  auto key_and_colon = [&]() {
    if (c.end() || *c.p != '"') return false;
    ++c.p;
    scratch.clear();
    if (!string(c, scratch)) return false;
    c.ws();
    if (c.end() || *c.p != ':') return false;
    ++c.p;
    c.ws();
    return true;
  };
  depth = 1;
  c.ws();
  for (;;) {
    // A value is due here, inside open.size() non-empty containers.
    if (open.size() + 1 > depth) depth = open.size() + 1;
    if (c.end()) return false;
    bool closed_empty = false;
    switch (*c.p) {
      case '[':
        ++c.p;
        c.ws();
        if (!c.end() && *c.p == ']') {
          ++c.p;
          closed_empty = true;
        } else {
          open.push_back('[');
          c.ws();
          continue;
        }
        break;
      case '{':
        ++c.p;
        c.ws();
        if (!c.end() && *c.p == '}') {
          ++c.p;
          closed_empty = true;
          break;
        }
        if (!key_and_colon()) return false;
        open.push_back('{');
        continue;
      case '"':
        ++c.p;
        scratch.clear();
        if (!string(c, scratch)) return false;
        break;
      case 'n': if (!literal(c, "null")) return false; break;
      case 't': if (!literal(c, "true")) return false; break;
      case 'f': if (!literal(c, "false")) return false; break;
      default:
        if (*c.p != '-' && !is_digit(*c.p)) return false;
        if (!number(c)) return false;
        break;
    }
    (void)closed_empty;
    // A value is complete; close containers as long as they end here.
    for (;;) {
      c.ws();
      if (open.empty()) return c.end();
      if (c.end()) return false;
      const uint8_t b = *c.p++;
      if (b == ',') {
        c.ws();
        if (open.back() == '{' && !key_and_colon()) return false;
        break;  // the next value
      }
      if ((b == ']' && open.back() == '[') || (b == '}' && open.back() == '{')) {
        open.pop_back();
        continue;
      }
      return false;
    }
  }
}

}  // namespace reference
