/*
 * Binds the arguments of a call, has the encoder write the value's JSON text into a local buffer,
 * and makes the Python result from that buffer, with one shared routine serving both entry points.
 */
#include "ser/encode_entry.h"

#include "module/binding.h"
#include "ser/encoder.h"

namespace tamsel {
namespace {

// Shared by dumps() and dumpb(); they differ in the result's type and in the
// name shown in argument messages.
PyObject* encode_call(const CallSignature& sig, OutputBuffer::Result result_type,
                      PyObject* (*make_result)(OutputBuffer&), PyObject* const* args,
                      Py_ssize_t nargs, PyObject* kwnames) noexcept {
  PyObject* slots[kMaxSlots];
  PyObject* hook;
  bool check_circular;
  // Order matters: binding fills `slots` before the hook and the flag are read from them, and the
  // first failure skips the rest.
  if (!bind_arguments(sig, args, nargs, kwnames, slots) ||
      !extract_hook(slots[1], "object_hook", &hook) ||
      !extract_flag(slots[2], "check_circular", &check_circular)) {
    return nullptr;
  }
  OutputBuffer out(result_type);
  // On failure encode() has already released the buffer's contents, so returning is enough.
  if (!encode(slots[0], hook, check_circular, out)) {
    // An exception already pending, such as the ValueError for a cycle, is kept.
    if (!PyErr_Occurred()) {
      PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    }
    return nullptr;
  }
  return make_result(out);
}

}  // namespace

PyObject* dumps_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) noexcept {
  // The buffer's mode and the take function must agree: Str goes with take_str().
  return encode_call(
      kDumpsSignature, OutputBuffer::Result::Str, [](OutputBuffer& out) { return out.take_str(); },
      args, nargs, kwnames);
}

PyObject* dumpb_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) noexcept {
  return encode_call(
      kDumpbSignature, OutputBuffer::Result::Bytes,
      [](OutputBuffer& out) { return out.take_bytes(); }, args, nargs, kwnames);
}

}  // namespace tamsel
