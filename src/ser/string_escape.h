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
#include "ser/ucs_to_json.h"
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
// quoted, escaped JSON string, preceded by `prefix` and followed by `suffix`
// unless they are 0 (a dict entry's comma, the key writer's colon). Fails
// only when the buffer cannot grow (MemoryError raised).
//
// One reserve covers the common case, a string with nothing to escape: the
// scanner copies the plain prefix between the quotes as it finds it.
inline bool write_string(Writer& w, const char* text, size_t length, char suffix = 0,
                         char prefix = 0) noexcept {
  if (!w.reserve(length + 4)) return false;
  char* p = w.pos();
  if (prefix != 0) *p++ = prefix;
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
// For `dumps`: a str of 2 or 4 bytes per character, whose characters are
// held as parts of the buffer's wide text between the quotes and escapes
// written here. On Surrogate the text is as it was.
UcsWrite write_held_str(OutputBuffer& out, PyObject* str, char suffix) noexcept;
// A str holding a lone surrogate: the interpreter raises its own
// UnicodeEncodeError (attaching nothing to the str). Returns false.
bool raise_surrogate_error(PyObject* str) noexcept;
// For `dumps`: `n` bytes of valid UTF-8 text that is not all ASCII (a
// Fragment's), written as it stands.
bool write_utf8_chars(OutputBuffer& out, const char* text, size_t n) noexcept;
}  // namespace detail

inline UcsWrite ucs_result(bool ok) noexcept {
  return ok ? UcsWrite::Written : UcsWrite::Failed;
}

// A str that is not compact ASCII, written by the module's own code alone:
// no method of the str runs, no lock is taken and no Python code can run
// (the one call into the interpreter allocates a plain copy of a subclass's
// wide characters for `dumps`), so this may run inside a container's critical
// section. For `dumps` from the str's
// own characters; for `dumpb` (compact strs only) from the UTF-8 form when the
// interpreter has one on it already, else straight from its characters, so
// that none is made and left on it. Surrogate, with the text as it was, for a
// str holding a lone surrogate, which only the interpreter reports.
inline UcsWrite write_str_own(Writer& w, PyObject* str, char suffix) noexcept {
  if (w.writes_str()) {
    if (PyUnicode_KIND(str) == PyUnicode_1BYTE_KIND) {
      // Not ASCII (a subclass's str may be, when not compact): it holds a
      // character above 0x7F.
      if (!PyUnicode_IS_ASCII(str) && !w.note_latin1_written()) return UcsWrite::Failed;
      return ucs_result(write_string(w, static_cast<const char*>(PyUnicode_DATA(str)),
                                     static_cast<size_t>(PyUnicode_GET_LENGTH(str)), suffix));
    }
    return w.hand_over([=](OutputBuffer& out) { return detail::write_held_str(out, str, suffix); });
  }
  auto* compact = reinterpret_cast<PyCompactUnicodeObject*>(str);
  // Another thread may be attaching the form: once the pointer is seen, the
  // length stored before it is complete.
  const char* utf8 = static_cast<const char*>(_Py_atomic_load_ptr_acquire(&compact->utf8));
  if (utf8 != nullptr) {
    return ucs_result(write_string(w, utf8, static_cast<size_t>(compact->utf8_length), suffix));
  }
  return w.hand_over([=](OutputBuffer& out) {
    return write_ucs_string(out, PyUnicode_KIND(str), PyUnicode_DATA(str),
                            static_cast<size_t>(PyUnicode_GET_LENGTH(str)), suffix);
  });
}

// A str object (or a subclass) as a JSON string, then `suffix` unless it is 0.
// A compact ASCII str holds exactly its UTF-8 bytes after its header; any other
// str goes to write_str_own where it can, else (a subclass's str for `dumpb`)
// through the UTF-8 form the interpreter makes. Fails with the interpreter's
// UnicodeEncodeError for a lone surrogate, or MemoryError.
inline bool write_str_object(Writer& w, PyObject* str, char suffix = 0) noexcept {
  if (PyUnicode_IS_COMPACT_ASCII(str)) [[likely]] {
    return write_string(w, static_cast<const char*>(PyUnicode_DATA(str)),
                        static_cast<size_t>(PyUnicode_GET_LENGTH(str)), suffix);
  }
  if (w.writes_str() || PyUnicode_IS_COMPACT(str)) {
    switch (write_str_own(w, str, suffix)) {
      case UcsWrite::Written:
        return true;
      case UcsWrite::Failed:
        return false;
      case UcsWrite::Surrogate:
        break;
    }
    return w.hand_over([=](OutputBuffer&) { return detail::raise_surrogate_error(str); });
  }
  Py_ssize_t size;
  const char* utf8 = PyUnicode_AsUTF8AndSize(str, &size);
  if (utf8 == nullptr) return false;
  return write_string(w, utf8, static_cast<size_t>(size), suffix);
}

}  // namespace tamsel
