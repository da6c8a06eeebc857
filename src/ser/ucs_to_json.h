// A str without its UTF-8 form, written as a JSON string straight from its
// own storage (1, 2 or 4 bytes per character), without asking the interpreter
// for that form: the interpreter would build it in a new allocation, keep it on
// the string for the rest of its life (memory the caller never asked for), and
// the text would then be read a second time to be escaped.
//
// The text is the one `write_string` gives for the UTF-8 form: the quote, the
// backslash and the control characters escaped the same way, everything else
// in UTF-8.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "ser/output_buffer.h"

namespace tamsel {

enum class UcsWrite : uint8_t {
  Written,
  Failed,     // MemoryError raised
  Surrogate,  // a lone surrogate, which has no UTF-8 form: nothing written
};

// Appends the `length` characters of `data` (`kind` bytes each, as the
// interpreter stores them) quoted and escaped, then `suffix` unless it is 0.
// On Surrogate the buffer's text is as it was on entry, so that the caller can
// let the interpreter raise its own error.
UcsWrite write_ucs_string(OutputBuffer& out, int kind, const void* data, size_t length,
                          char suffix) noexcept;

}  // namespace tamsel
