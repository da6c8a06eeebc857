// Writing one str as a JSON string: quoted, with only the quote, the backslash
// and the control bytes 0x00 to 0x1F escaped, control bytes always as
// "\u00XX" with lower-case hex. Everything else, DEL, "/" and all non-ASCII
// UTF-8 included, is copied as it stands.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ser/output_buffer.h"
#include "ser/writer.h"
#include "simd/block_scanner.h"

namespace tamsel {

namespace detail {
// Writes bytes [done, length) of `text` (the first of them needs an escape) and
// the closing quote, then `suffix` if it is not 0. On entry at least
// length - done + 1 + (suffix != 0) bytes are free.
bool write_string_tail(OutputBuffer& out, const uint8_t* text, size_t done, size_t length,
                       char suffix) noexcept;
}  // namespace detail

// Appends `length` bytes of UTF-8 `text` (borrowed, never copied elsewhere) as a
// quoted, escaped JSON string, followed by `suffix` unless it is 0 (the key
// writer's colon). Fails only when the buffer cannot grow (MemoryError raised).
//
// One reserve covers the common case, a string with nothing to escape: the
// scanner copies the plain prefix between the quotes as it finds it.
inline bool write_string(Writer& w, const char* text, size_t length, char suffix = 0) noexcept {
  if (!w.reserve(length + 3)) return false;
  char* p = w.pos();
  *p++ = '"';
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  const size_t clean =
      BlockScanner::copy_plain_prefix(bytes, length, reinterpret_cast<uint8_t*>(p));
  p += clean;
  if (clean == length) [[likely]] {
    *p++ = '"';
    if (suffix != 0) *p++ = suffix;
    w.advance_to(p);
    return true;
  }
  w.advance_to(p);
  return w.hand_over([=](OutputBuffer& out) {
    return detail::write_string_tail(out, bytes, clean, length, suffix);
  });
}

namespace detail {
// A compact str that is not ASCII and has no UTF-8 form attached, from its own
// storage; a lone surrogate goes to the interpreter for its error.
bool write_ucs_str(OutputBuffer& out, PyObject* str, char suffix) noexcept;
// For `dumps`: a str of 2 or 4 bytes per character, whose escaped contents go
// to the buffer's wide text between the quotes written here.
bool write_wide_str(OutputBuffer& out, PyObject* str, char suffix) noexcept;
// For `dumps`: `n` bytes of valid UTF-8 text that is not all ASCII (a
// Fragment's), written as it stands.
bool write_utf8_chars(OutputBuffer& out, const char* text, size_t n) noexcept;
}  // namespace detail

// For `dumps`, a str that is not compact ASCII: written from its own storage,
// never through a UTF-8 form.
inline bool write_str_chars(Writer& w, PyObject* str, char suffix) noexcept {
  if (PyUnicode_KIND(str) == PyUnicode_1BYTE_KIND) {
    w.clear_ascii_only();
    return write_string(w, static_cast<const char*>(PyUnicode_DATA(str)),
                        static_cast<size_t>(PyUnicode_GET_LENGTH(str)), suffix);
  }
  return w.hand_over([=](OutputBuffer& out) { return detail::write_wide_str(out, str, suffix); });
}

// A str object (or a subclass) as a JSON string, then `suffix` unless it is 0.
// A compact ASCII str holds exactly its UTF-8 bytes after its header. For
// `dumps` any other str is written from its own characters. For `dumpb`
// another compact str is written from its UTF-8 form when the interpreter has
// one on it already, else straight from its characters, so that none is made
// and left on it. Fails with the interpreter's UnicodeEncodeError for a lone
// surrogate, or MemoryError.
inline bool write_str_object(Writer& w, PyObject* str, char suffix = 0) noexcept {
  if (PyUnicode_IS_COMPACT_ASCII(str)) [[likely]] {
    return write_string(w, static_cast<const char*>(PyUnicode_DATA(str)),
                        static_cast<size_t>(PyUnicode_GET_LENGTH(str)), suffix);
  }
  if (w.writes_str()) return write_str_chars(w, str, suffix);
  if (PyUnicode_IS_COMPACT(str)) {
    auto* compact = reinterpret_cast<PyCompactUnicodeObject*>(str);
    // Another thread may be attaching the form: once the pointer is seen, the
    // length stored before it is complete.
    const char* utf8 = static_cast<const char*>(_Py_atomic_load_ptr_acquire(&compact->utf8));
    w.clear_ascii_only();
    if (utf8 != nullptr) {
      return write_string(w, utf8, static_cast<size_t>(compact->utf8_length), suffix);
    }
    return w.hand_over([=](OutputBuffer& out) { return detail::write_ucs_str(out, str, suffix); });
  }
  Py_ssize_t size;
  const char* utf8 = PyUnicode_AsUTF8AndSize(str, &size);
  if (utf8 == nullptr) return false;
  if (!PyUnicode_IS_ASCII(str)) w.clear_ascii_only();
  return write_string(w, utf8, static_cast<size_t>(size), suffix);
}

}  // namespace tamsel
