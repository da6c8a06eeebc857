#include "fragment/fragment.h"

#include "de/validating_sink.h"
#include "module/binding.h"
#include "module/docs.h"
#include "module/once_cell.h"
#include "module/ref.h"

namespace tamsel {
namespace {

OnceCell type_cell;

// Conversions first, then validation, then allocation: a failed validation
// allocates no instance.
PyObject* fragment_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  PyObject* slots[kMaxSlots];
  Ref contents;
  bool validate;
  uint64_t depth_limit;
  if (!bind_arguments(kFragmentSignature, args, kwargs, slots) ||
      !extract_bytes(slots[0], "bytes", &contents) ||
      !extract_flag(slots[1], "validate", &validate) ||
      !extract_depth_limit(slots[2], "depth_limit", &depth_limit)) {
    return nullptr;
  }
  // An instance holds exact bytes only. A subclass instance may carry a
  // __dict__ and so reach the fragment again (a cycle the collector could not
  // see, as the type is not tracked); its contents are copied from its buffer,
  // never through its methods.
  if (!PyBytes_CheckExact(contents.get())) {
    contents = Ref::steal(PyBytes_FromStringAndSize(PyBytes_AS_STRING(contents.get()),
                                                    PyBytes_GET_SIZE(contents.get())));
    if (!contents) return nullptr;
  }
  if (validate) {
    DecodeError err;
    const auto* data = reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(contents.get()));
    if (!validate_json(data, static_cast<size_t>(PyBytes_GET_SIZE(contents.get())), depth_limit,
                       err)) {
      raise_decode_error(err);
      return nullptr;
    }
  }
  allocfunc alloc = type->tp_alloc != nullptr ? type->tp_alloc : PyType_GenericAlloc;
  PyObject* self = alloc(type, 0);
  if (self == nullptr) {
    if (!PyErr_Occurred()) {
      PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    }
    return nullptr;
  }
  reinterpret_cast<FragmentObject*>(self)->contents = contents.release();
  return self;
}

void fragment_dealloc(PyObject* self) noexcept {
  PyTypeObject* type = Py_TYPE(self);
  Py_XDECREF(reinterpret_cast<FragmentObject*>(self)->contents);
  type->tp_free(self);
  Py_DECREF(type);  // instances of heap types hold a reference to their type
}

PyType_Slot fragment_slots[] = {
    {Py_tp_base, &PyBaseObject_Type},
    {Py_tp_doc, const_cast<char*>(docs::kFragment)},
    {Py_tp_new, reinterpret_cast<void*>(fragment_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(fragment_dealloc)},
    {0, nullptr},
};

// "builtins." makes __module__ "builtins"; default flags only: not a base type,
// not garbage-collected (it holds only an exact bytes object, which cannot form
// a cycle), no __dict__ and no __weakref__.
PyType_Spec fragment_spec = {
    "builtins.Fragment", static_cast<int>(sizeof(FragmentObject)), 0, Py_TPFLAGS_DEFAULT,
    fragment_slots,
};

}  // namespace

PyTypeObject* fragment_type() noexcept {
  return reinterpret_cast<PyTypeObject*>(
      type_cell.get_or_create([] { return PyType_FromSpec(&fragment_spec); }));
}

PyObject* fragment_contents(PyObject* fragment) noexcept {
  PyObject* contents = reinterpret_cast<FragmentObject*>(fragment)->contents;
  if (contents != nullptr && PyBytes_CheckExact(contents)) [[likely]]
    return contents;
  PyErr_SetString(PyExc_TypeError, "Fragment has no contents: it was not made by Fragment()");
  return nullptr;
}

PyTypeObject* fragment_type_if_created() noexcept {
  return reinterpret_cast<PyTypeObject*>(type_cell.get());
}

}  // namespace tamsel
