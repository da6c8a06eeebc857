#include "ser/string_escape.h"

#include "module/ref.h"
#include "ser/escape_text.h"
#include "ser/ucs_to_json.h"
#include "simd/plain_chars.h"

namespace tamsel::detail {

bool write_string_tail(OutputBuffer& out, const uint8_t* text, size_t done, size_t length,
                       char suffix) noexcept {
  // Invariant: the free room covers every byte not yet written, unescaped, plus
  // the closing quote and the suffix. Plain bytes are then stored without a
  // check; an escape first makes room for its own growth.
  const size_t closing = suffix != 0 ? 2 : 1;
  char* p = out.end();
  size_t i = done;
  while (i < length) {
    const uint8_t byte = text[i];
    const uint8_t extra = kEscapeGrowth.extra[byte];
    if (extra == 0) {
      *p++ = static_cast<char>(byte);
      ++i;
      continue;
    }
    out.set_end(p);
    if (out.capacity - out.length < (length - i) + extra + closing) {
      if (!out.reserve((length - i) + extra + closing)) return false;
      p = out.end();
    }
    p = put_escape(p, byte, extra);
    ++i;
    // After an escape the text usually runs plain again for a while: copy that
    // run at once instead of byte by byte. The output is the same either way.
    const size_t clean =
        BlockScanner::copy_plain_prefix(text + i, length - i, reinterpret_cast<uint8_t*>(p));
    p += clean;
    i += clean;
  }
  *p++ = '"';
  if (suffix != 0) *p++ = suffix;
  out.set_end(p);
  return true;
}

bool raise_surrogate_error(PyObject* str) noexcept {
  Py_ssize_t size;
  if (PyUnicode_AsUTF8AndSize(str, &size) == nullptr) return false;
  PyErr_SetString(PyExc_SystemError, "a surrogate found where the interpreter sees none");
  return false;
}

namespace {

// The characters of `str` (2 or 4 bytes each, as `Char`) between the
// quotes that the caller writes: runs that stand as they are become parts of
// the wide text, escapes go to the byte text between them. On Surrogate
// nothing is recorded.
template <class Char>
UcsWrite write_held_chars(OutputBuffer& out, PyObject* str) noexcept {
  const auto* s = static_cast<const Char*>(PyUnicode_DATA(str));
  const auto n = static_cast<size_t>(PyUnicode_GET_LENGTH(str));
  const size_t first = out.length;
  size_t i = 0;
  for (;;) {
    const size_t run = plain_chars_length(s + i, n - i);
    if (run != 0 && !out.wide.append(out.length, str, i, run)) return UcsWrite::Failed;
    i += run;
    if (i == n) return UcsWrite::Written;
    const uint32_t c = s[i++];
    if ((c & ~uint32_t{0x7FF}) == 0xD800) {
      out.wide.drop_from(first);
      out.length = first;
      return UcsWrite::Surrogate;
    }
    const uint8_t extra = kEscapeGrowth.extra[c];
    if (!out.reserve(1 + extra)) return UcsWrite::Failed;
    out.set_end(put_escape(out.end(), c, extra));
  }
}

}  // namespace

UcsWrite write_held_str(OutputBuffer& out, PyObject* str, char suffix) noexcept {
  // A subclass's characters are held through an exact copy (see wide_text.h).
  Ref copy;
  if (!PyUnicode_CheckExact(str)) {
    copy = Ref::steal(PyUnicode_FromKindAndData(PyUnicode_KIND(str), PyUnicode_DATA(str),
                                                PyUnicode_GET_LENGTH(str)));
    if (!copy) return UcsWrite::Failed;
    str = copy.get();
  }
  if (!out.append("\"", 1)) return UcsWrite::Failed;
  const UcsWrite chars = PyUnicode_KIND(str) == PyUnicode_4BYTE_KIND
                             ? write_held_chars<uint32_t>(out, str)
                             : write_held_chars<uint16_t>(out, str);
  if (chars != UcsWrite::Written) {
    if (chars == UcsWrite::Surrogate) --out.length;  // the opening quote
    return chars;
  }
  if (!out.reserve(2)) return UcsWrite::Failed;
  char* p = out.end();
  *p++ = '"';
  if (suffix != 0) *p++ = suffix;
  out.set_end(p);
  return UcsWrite::Written;
}

bool write_utf8_chars(OutputBuffer& out, const char* text, size_t n) noexcept {
  PyObject* str = PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(n), "strict");
  if (str == nullptr) {
    // Bytes of a Fragment made without validation. Reported at the end, as
    // the whole text's decoding error, after any failure the rest of the
    // value brings.
    if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return false;
    PyErr_Clear();
    return out.fall_back_to_utf8() && out.append(text, n);
  }
  bool ok;
  const auto length = static_cast<size_t>(PyUnicode_GET_LENGTH(str));
  if (PyUnicode_KIND(str) == PyUnicode_1BYTE_KIND) {
    // Not ASCII, as the caller found.
    ok = (out.latin1_written || out.start_latin1()) && out.append(PyUnicode_DATA(str), length);
  } else {
    ok = out.wide.append(out.length, str, 0, length);
  }
  Py_DECREF(str);
  return ok;
}

}  // namespace tamsel::detail
