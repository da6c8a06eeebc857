#include "ser/string_escape.h"

#include "ser/escape_text.h"
#include "ser/ucs_to_json.h"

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

UcsWrite write_wide_str(OutputBuffer& out, PyObject* str, char suffix) noexcept {
  if (!out.append("\"", 1)) return UcsWrite::Failed;
  switch (out.wide.append(out.length, PyUnicode_KIND(str), PyUnicode_DATA(str),
                          static_cast<size_t>(PyUnicode_GET_LENGTH(str)), true)) {
    case WideText::Append::Done:
      break;
    case WideText::Append::Failed:
      return UcsWrite::Failed;
    case WideText::Append::Surrogate:
      --out.length;  // the opening quote
      return UcsWrite::Surrogate;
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
    out.ascii_only = false;
    ok = out.append(PyUnicode_DATA(str), length);
  } else {
    ok = out.wide.append(out.length, PyUnicode_KIND(str), PyUnicode_DATA(str), length, false) ==
         WideText::Append::Done;
  }
  Py_DECREF(str);
  return ok;
}

}  // namespace tamsel::detail
