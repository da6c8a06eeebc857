// The string reader: one JSON string, from just past its opening quote to just
// past its closing quote, in two variants that share one body.
//
//  - `read_string_object` (loads): makes the `str`. Its text goes to the
//    interpreter's strict UTF-8 decoder, so for `bytes` input a byte sequence
//    that is not UTF-8 fails with the interpreter's own UnicodeDecodeError.
//  - `read_string_valid` (Fragment validation): makes nothing, and reports text
//    that is not UTF-8 as InvalidUtf8.
//
// Both stop at the same byte with the same kind for every other failure; the
// cursor is left exactly at the position the error reports:
//
//   input ends inside the string, or right after a backslash   UnexpectedEof   end of input
//   fewer than 4 bytes after `u`                               UnexpectedEof   just past the `u`
//   the 4 bytes after `u` are not UTF-8 on their own           InvalidUtf8     just past the `u`
//   a byte of the 4 is not a hexadecimal digit                 InvalidEscape   past the 4 bytes
//   unknown escape letter                                      InvalidEscape   past the letter
//   lone or mismatched surrogate escape                        InvalidEscape   past the digits read
//   control byte before the first backslash                    UnescapedControl  at the byte
//   control byte after a backslash was met                     UnescapedControl  past the byte
//   text not UTF-8 (interpreter error / InvalidUtf8)           past the closing quote
//
// The common string (no backslash) costs one BlockScanner pass, at most three
// single-byte steps to the closing quote, and one `str` made straight from the
// input bytes. From the first backslash on, the decoded text is collected in a
// scratch buffer from the interpreter's allocator (building variant only; the
// validating variant checks each raw run as it goes and keeps nothing). The
// decoder's strings with escapes first try escaped_ascii.h, which builds the
// str without that buffer when the text between the escapes is ASCII.
#pragma once

#include <Python.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "de/cursor.h"
#include "de/decode_error.h"
#include "de/utf8.h"
#include "de/utf8_to_str.h"
#include "simd/ascii.h"
#include "simd/block_scanner.h"
#include "simd/small_copy.h"

namespace tamsel {

namespace string_detail {

// Value of a hexadecimal digit, or -1.
struct HexTable {
  int8_t value[256];
  constexpr HexTable() : value() {
    for (int i = 0; i < 256; ++i) value[i] = -1;
    for (int i = 0; i < 10; ++i) value['0' + i] = int8_t(i);
    for (int i = 0; i < 6; ++i) {
      value['a' + i] = int8_t(10 + i);
      value['A' + i] = int8_t(10 + i);
    }
  }
};
inline constexpr HexTable kHex{};

// The value of the 4 hexadecimal digits at `d`, or -1 when one of them is
// not a hexadecimal digit (its -1 makes the OR of the four negative).
inline int32_t hex_code_unit(const uint8_t* d) noexcept {
  const int32_t d0 = kHex.value[d[0]], d1 = kHex.value[d[1]], d2 = kHex.value[d[2]],
                d3 = kHex.value[d[3]];
  return (d0 | d1 | d2 | d3) < 0 ? -1 : (d0 << 12) | (d1 << 8) | (d2 << 4) | d3;
}

// Reads the 4 hexadecimal digits after a `u` (the cursor is just past the `u`).
// Returns the code unit, or -1 with err.kind set and the cursor at the failure
// position.
inline int32_t read_code_unit(InputCursor& cur, DecodeError& err) noexcept {
  if (cur.remaining < 4) {
    err.kind = DecodeErrorKind::UnexpectedEof;
    return -1;
  }
  const uint8_t* d = cur.next;
  const int32_t unit = hex_code_unit(d);
  if (unit >= 0) {
    cur.advance(4);
    return unit;
  }
  // Four hex digits are ASCII, so the UTF-8 question arises only on this path.
  if (!utf8_valid(d, 4)) {
    err.kind = DecodeErrorKind::InvalidUtf8;
    return -1;
  }
  cur.advance(4);
  err.kind = DecodeErrorKind::InvalidEscape;
  return -1;
}

// What becomes of a string's text, for read_string below: a str for the
// building sink, nothing for the validating one. The bool operations return
// false on failure with `err` filled.
template <class T>
concept StringText = requires(T& text, const uint8_t* bytes, size_t length, uint8_t byte,
                              uint32_t code_point, DecodeError& err) {
  // The variant's result and the value that stands for failure.
  { T::failure() } noexcept -> std::same_as<typename T::Result>;
  // The text of a string without escapes: input bytes.
  { T::plain(bytes, length, err) } noexcept -> std::same_as<typename T::Result>;
  // The escape path starts (a fresh T); the text before the first backslash.
  { text.begin(bytes, length, err) } noexcept -> std::same_as<bool>;
  // Input bytes after the first backslash, taken as they stand.
  { text.append_raw(bytes, length, err) } noexcept -> std::same_as<bool>;
  // What an escape stands for.
  { text.append_byte(byte, err) } noexcept -> std::same_as<bool>;
  { text.append_code_point(code_point, err) } noexcept -> std::same_as<bool>;
  // The closing quote of an escaped string.
  { text.finish(err) } noexcept -> std::same_as<typename T::Result>;
};

// Reads one escape, the cursor just past its backslash, and hands the text it
// stands for to `text`. False with err.kind set on failure.
template <class Text>
inline bool read_escape(InputCursor& cur, Text& text, DecodeError& err) noexcept {
  if (cur.at_end()) {
    err.kind = DecodeErrorKind::UnexpectedEof;
    return false;
  }
  const uint8_t letter = cur.peek();
  cur.advance();
  uint8_t byte;
  switch (letter) {
    case '"':
      byte = 0x22;
      break;
    case '\\':
      byte = 0x5C;
      break;
    case '/':
      byte = 0x2F;
      break;
    case 'b':
      byte = 0x08;
      break;
    case 'f':
      byte = 0x0C;
      break;
    case 'n':
      byte = 0x0A;
      break;
    case 'r':
      byte = 0x0D;
      break;
    case 't':
      byte = 0x09;
      break;
    case 'u': {
      int32_t unit = read_code_unit(cur, err);
      if (unit < 0) return false;
      uint32_t cp = uint32_t(unit);
      if (cp >= 0xD800 && cp <= 0xDFFF) {
        // A low surrogate may only follow a high one.
        if (cp >= 0xDC00 || cur.remaining < 2 || cur.next[0] != '\\' || cur.next[1] != 'u') {
          err.kind = DecodeErrorKind::InvalidEscape;
          return false;
        }
        cur.advance(2);
        int32_t low = read_code_unit(cur, err);
        if (low < 0) return false;
        if (low < 0xDC00 || low > 0xDFFF) {
          err.kind = DecodeErrorKind::InvalidEscape;
          return false;
        }
        cp = 0x10000 + ((cp - 0xD800) << 10) + (uint32_t(low) - 0xDC00);
      }
      return text.append_code_point(cp, err);
    }
    default:
      err.kind = DecodeErrorKind::InvalidEscape;
      return false;
  }
  return text.append_byte(byte, err);
}

// The escape path, from the first backslash (under the cursor) to the closing
// quote; `start` is the first byte of the string. Plain runs between escapes
// are found with the BlockScanner and handed to `text` whole.
template <StringText Text>
[[gnu::noinline]] typename Text::Result read_escaped(InputCursor& cur, const uint8_t* start,
                                                     DecodeError& err) noexcept {
  Text text;
  if (!text.begin(start, size_t(cur.next - start), err)) return Text::failure();
  cur.advance();  // the backslash
  if (!read_escape(cur, text, err)) return Text::failure();
  for (;;) {
    // Escapes often come in a row (text other than ASCII written as `\u`
    // escapes): the next one is taken without a scan.
    while (cur.remaining >= 2 && cur.next[0] == '\\') {
      cur.advance();
      if (!read_escape(cur, text, err)) return Text::failure();
    }
    const uint8_t* run = cur.next;
    cur.advance(BlockScanner::first_special(cur.next, cur.remaining));
    if (cur.next != run && !text.append_raw(run, size_t(cur.next - run), err)) {
      return Text::failure();
    }
    if (cur.at_end()) {
      err.kind = DecodeErrorKind::UnexpectedEof;
      return Text::failure();
    }
    const uint8_t b = cur.peek();
    cur.advance();
    if (b == '"') return text.finish(err);
    if (b != '\\') {  // a control byte, reported just past itself
      err.kind = DecodeErrorKind::UnescapedControl;
      return Text::failure();
    }
    if (!read_escape(cur, text, err)) return Text::failure();
  }
}

// The shared body. `Text` decides what becomes of the string's text;
// `escaped_path(cur, start, err)` reads a string with escapes from its first
// backslash (under the cursor) on, as read_escaped does.
template <StringText Text, class EscapedPath>
inline typename Text::Result read_string(InputCursor& cur, DecodeError& err,
                                         EscapedPath escaped_path) noexcept {
  const uint8_t* start = cur.next;
  // The scan runs over the rest of the input and stops at the first special
  // byte, usually the closing quote itself.
  cur.advance(BlockScanner::first_special(cur.next, cur.remaining));
  if (cur.at_end()) {
    err.kind = DecodeErrorKind::UnexpectedEof;
    return Text::failure();
  }
  const uint8_t b = cur.peek();
  if (b == '"') {
    const size_t length = size_t(cur.next - start);
    cur.advance();
    return Text::plain(start, length, err);
  }
  if (b == '\\') {
    // A copy goes to the function that is not inlined, so that the caller's
    // cursor never has its address taken and can stay in registers.
    InputCursor escaped = cur;
    const typename Text::Result result = escaped_path(escaped, start, err);
    cur = escaped;
    return result;
  }
  err.kind = DecodeErrorKind::UnescapedControl;  // the only other special byte
  return Text::failure();
}

template <StringText Text>
inline typename Text::Result read_string(InputCursor& cur, DecodeError& err) noexcept {
  return read_string<Text>(cur, err, [](InputCursor& c, const uint8_t* start, DecodeError& e) {
    return read_escaped<Text>(c, start, e);
  });
}

// Building variant: the text becomes a `str`.
class ObjectText {
 public:
  using Result = PyObject*;
  static Result failure() noexcept { return nullptr; }

  static PyObject* plain(const uint8_t* start, size_t length, DecodeError& err) noexcept {
    return make_str(start, length, err);
  }

  ObjectText() noexcept = default;
  ObjectText(const ObjectText&) = delete;
  ObjectText& operator=(const ObjectText&) = delete;
  ~ObjectText() { PyMem_Free(data_); }

  // The scratch buffer starts with the text before the first backslash and
  // room for a short rest (kStartRoom), so that most strings with escapes
  // need one allocation: growing by doubling from the text's exact size cost
  // about four per escaped string on tweets.
  bool begin(const uint8_t* start, size_t length, DecodeError& err) noexcept {
    if (!grow_to(length + kStartRoom, err)) return false;
    if (length == 0) return true;
    std::memcpy(data_, start, length);
    length_ = length;
    return true;
  }
  bool append_raw(const uint8_t* bytes, size_t n, DecodeError& err) noexcept {
    if (capacity_ - length_ < n && !grow(n, err)) return false;
    std::memcpy(data_ + length_, bytes, n);
    length_ += n;
    return true;
  }
  bool append_byte(uint8_t b, DecodeError& err) noexcept {
    if (length_ == capacity_ && !grow(1, err)) return false;
    data_[length_++] = b;
    return true;
  }
  bool append_code_point(uint32_t cp, DecodeError& err) noexcept {
    const size_t n = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (capacity_ - length_ < n && !grow(n, err)) return false;
    uint8_t* out = data_ + length_;
    length_ += n;
    switch (n) {
      case 1:
        out[0] = uint8_t(cp);
        break;
      case 2:
        out[0] = uint8_t(0xC0 | (cp >> 6));
        out[1] = uint8_t(0x80 | (cp & 0x3F));
        break;
      case 3:
        out[0] = uint8_t(0xE0 | (cp >> 12));
        out[1] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
        out[2] = uint8_t(0x80 | (cp & 0x3F));
        break;
      default:
        out[0] = uint8_t(0xF0 | (cp >> 18));
        out[1] = uint8_t(0x80 | ((cp >> 12) & 0x3F));
        out[2] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
        out[3] = uint8_t(0x80 | (cp & 0x3F));
        break;
    }
    return true;
  }
  PyObject* finish(DecodeError& err) noexcept { return make_str(data_, length_, err); }

 private:
  // New reference to the str of `length` UTF-8 bytes, or nullptr with the
  // interpreter's error carried in `err`.
  static PyObject* make_str(const uint8_t* bytes, size_t length, DecodeError& err) noexcept {
    PyObject* s;
    // ASCII text of two or more characters: the same new, compact ASCII str
    // the interpreter's decoder would make, with one copy and no decoding.
    // Other text of two or more bytes is transcoded straight into its final
    // kind (utf8_to_str.h). Shorter strings go to the interpreter, which hands
    // out its cached empty and one-character strings for them.
    if (length < 2) {
      s = PyUnicode_FromStringAndSize(reinterpret_cast<const char*>(bytes), Py_ssize_t(length));
    } else if (is_ascii(bytes, length)) {
      s = PyUnicode_New(Py_ssize_t(length), 127);
      if (s != nullptr) copy_bytes(PyUnicode_DATA(s), bytes, length);
    } else {
      s = str_from_utf8(bytes, length);
    }
    if (s == nullptr) err.take_python_error();
    return s;
  }

  // Room for `extra` more bytes: at least double, at least 8.
  bool grow(size_t extra, DecodeError& err) noexcept {
    size_t capacity = capacity_ * 2;
    if (capacity < length_ + extra) capacity = length_ + extra;
    if (capacity < 8) capacity = 8;
    return grow_to(capacity, err);
  }
  [[gnu::noinline]] bool grow_to(size_t capacity, DecodeError& err) noexcept {
    void* data = capacity <= size_t(PY_SSIZE_T_MAX) ? PyMem_Realloc(data_, capacity) : nullptr;
    if (data == nullptr) {
      PyErr_NoMemory();
      err.take_python_error();
      return false;
    }
    data_ = static_cast<uint8_t*>(data);
    capacity_ = capacity;
    return true;
  }

  static constexpr size_t kStartRoom = 64;

  uint8_t* data_ = nullptr;
  size_t length_ = 0;
  size_t capacity_ = 0;
};

static_assert(StringText<ObjectText>);

// Validating variant: nothing is kept. The escapes yield whole, well-formed
// characters, so the decoded text is well-formed exactly when every raw run
// between escapes is well-formed on its own: a sequence cut short by an escape
// meets an ASCII or lead byte, and a run that opens with a continuation byte
// follows a complete character. A bad run is remembered, not reported, because
// every other failure further on in the string comes first.
class CheckText {
 public:
  using Result = bool;
  static Result failure() noexcept { return false; }

  static bool plain(const uint8_t* start, size_t length, DecodeError& err) noexcept {
    if (utf8_valid(start, length)) return true;
    err.kind = DecodeErrorKind::InvalidUtf8;
    return false;
  }

  bool begin(const uint8_t* start, size_t length, DecodeError&) noexcept {
    valid_ = utf8_valid(start, length);
    return true;
  }
  bool append_raw(const uint8_t* bytes, size_t n, DecodeError&) noexcept {
    if (valid_) valid_ = utf8_valid(bytes, n);
    return true;
  }
  bool append_byte(uint8_t, DecodeError&) noexcept { return true; }
  bool append_code_point(uint32_t, DecodeError&) noexcept { return true; }
  bool finish(DecodeError& err) noexcept {
    if (valid_) return true;
    err.kind = DecodeErrorKind::InvalidUtf8;
    return false;
  }

 private:
  bool valid_ = true;
};

static_assert(StringText<CheckText>);

}  // namespace string_detail

// Cursor just past the opening quote. On success the cursor is just past the
// closing quote and a new str is returned; on failure nullptr, with err.kind set
// (PythonError: err.exception holds the interpreter's exception) and the cursor
// at the failure position.
inline PyObject* read_string_object(InputCursor& cur, DecodeError& err) noexcept {
  return string_detail::read_string<string_detail::ObjectText>(cur, err);
}

// The validating variant: same rules and positions, builds nothing; bytes that
// are not UTF-8 fail with InvalidUtf8.
inline bool read_string_valid(InputCursor& cur, DecodeError& err) noexcept {
  return string_detail::read_string<string_detail::CheckText>(cur, err);
}

}  // namespace tamsel
