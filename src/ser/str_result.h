// The str that dumps() returns, made from the finished buffer.
//
// The encoder notes in the buffer whether all the text it wrote is ASCII (the
// str objects it wrote were; everything else it writes is). Such a text
// becomes the compact ASCII str the interpreter's UTF-8 decoder would make:
// the buffer's own str storage, shrunk, or for a short text one copy, with no
// second look at the bytes. Other texts, one-character
// texts (for which the interpreter hands out its cached strings) and texts
// holding a Fragment's bytes go to the interpreter's decoder. Its own
// handling of text with wider characters measured faster than a decoder of
// ours that knows the width in advance.
#pragma once

#include <Python.h>

#include "ser/output_buffer.h"

namespace tamsel {

// New reference, or null with the interpreter's exception.
PyObject* make_str_result(OutputBuffer& out) noexcept;

}  // namespace tamsel
