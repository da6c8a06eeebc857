#include "ser/string_escape.h"

#include "ser/ucs_to_json.h"

namespace tamsel::detail {
namespace {

// 0: copied as it stands; 1: backslash and the byte; 5: "\u00" and two hex digits.
// The value is how many bytes the escape adds to the output.
struct EscapeGrowth {
  uint8_t extra[256];
  constexpr EscapeGrowth() : extra() {
    for (int b = 0; b < 0x20; ++b) extra[b] = 5;
    extra['"'] = 1;
    extra['\\'] = 1;
  }
};
constexpr EscapeGrowth kEscapeGrowth{};

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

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
    *p++ = '\\';
    if (extra == 1) {
      *p++ = static_cast<char>(byte);
    } else {
      std::memcpy(p, "u00", 3);
      p[3] = kHexDigits[byte >> 4];
      p[4] = kHexDigits[byte & 0xF];
      p += 5;
    }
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

bool write_ucs_str(OutputBuffer& out, PyObject* str, char suffix) noexcept {
  switch (write_ucs_string(out, PyUnicode_KIND(str), PyUnicode_DATA(str),
                           static_cast<size_t>(PyUnicode_GET_LENGTH(str)), suffix)) {
    case UcsWrite::Written:
      return true;
    case UcsWrite::Failed:
      return false;
    case UcsWrite::Surrogate:
      break;
  }
  // The interpreter raises its UnicodeEncodeError (it attaches nothing then).
  Py_ssize_t size;
  if (PyUnicode_AsUTF8AndSize(str, &size) == nullptr) return false;
  PyErr_SetString(PyExc_SystemError, "a surrogate found where the interpreter sees none");
  return false;
}

}  // namespace tamsel::detail
