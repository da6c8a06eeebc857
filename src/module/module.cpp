// Module definition and initialisation: the single-interpreter rule, the
// set-once module cell, and the registration of the five public names.
#include <Python.h>

#include <atomic>
#include <cstdint>

#include "de/decode_entry.h"
#include "fragment/fragment.h"
#include "module/binding.h"
#include "module/docs.h"
#include "module/once_cell.h"
#include "module/pyapi.h"
#include "module/ref.h"
#include "ser/encode_entry.h"

namespace tamsel {
namespace {

// ID of the first interpreter that imported the module; -1 until then.
std::atomic<int64_t> owning_interpreter{-1};
OnceCell module_cell;

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "tamsel",
    "",  // __doc__ is the empty string, not None
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

#define TAMSEL_METHOD(name, entry, doc)                                      \
  {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry)), \
   METH_FASTCALL | METH_KEYWORDS, doc}

PyMethodDef methods[] = {
    TAMSEL_METHOD("loads", loads_entry, docs::kLoads),
    TAMSEL_METHOD("loadb", loadb_entry, docs::kLoadb),
    TAMSEL_METHOD("dumps", dumps_entry, docs::kDumps),
    TAMSEL_METHOD("dumpb", dumpb_entry, docs::kDumpb),
};

#undef TAMSEL_METHOD

// Interned attribute names, created on first use and kept.
PyObject* interned(const char* text, PyObject** cell) noexcept {
  if (*cell == nullptr) *cell = PyUnicode_InternFromString(text);
  return *cell;
}
PyObject* name_all = nullptr;
PyObject* name_name = nullptr;

// Appends `name` to the module's __all__ (creating the list on first use), then
// sets the attribute. Borrows both arguments.
bool add_to_module(PyObject* module, PyObject* name, PyObject* value) noexcept {
  PyObject* all_name = interned("__all__", &name_all);
  if (all_name == nullptr) return false;
  Ref all = Ref::steal(PyObject_GetAttr(module, all_name));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    all = Ref::steal(PyList_New(0));
    if (!all || PyObject_SetAttr(module, all_name, all.get()) < 0) return false;
  }
  if (!PyList_Check(all.get())) return cast_error(all.get(), "list");
  if (PyList_Append(all.get(), name) < 0) {
    internal_failure();  // "could not append __name__ to __all__"
    return false;
  }
  return PyObject_SetAttr(module, name, value) == 0;
}

bool register_function(PyObject* module, PyMethodDef* def) noexcept {
  Ref module_name = Ref::steal(PyModule_GetNameObject(module));
  if (!module_name) return false;
  Ref function = Ref::steal(PyCMethod_New(def, module, module_name.get(), nullptr));
  if (!function) return false;
  PyObject* dunder_name = interned("__name__", &name_name);
  if (dunder_name == nullptr) return false;
  Ref name = Ref::steal(PyObject_GetAttr(function.get(), dunder_name));
  if (!name) return false;
  if (!PyUnicode_Check(name.get())) return cast_error(name.get(), "str");
  return add_to_module(module, name.get(), function.get());
}

// New reference to a fully registered module, or nullptr with the error set.
PyObject* create_module() noexcept {
  Ref module = Ref::steal(PyModule_Create2(&module_def, PYTHON_API_VERSION));
  if (!module) return nullptr;
#ifdef Py_GIL_DISABLED
  if (PyUnstable_Module_SetGIL(module.get(), Py_MOD_GIL_USED) < 0) return nullptr;
#endif
  for (PyMethodDef& def : methods) {
    if (!register_function(module.get(), &def)) return nullptr;
  }
  PyTypeObject* fragment = fragment_type();
  if (fragment == nullptr) return nullptr;
  Ref fragment_name = Ref::steal(PyUnicode_FromString("Fragment"));
  if (!fragment_name ||
      !add_to_module(module.get(), fragment_name.get(), reinterpret_cast<PyObject*>(fragment))) {
    return nullptr;
  }
  return module.release();
}

PyObject* init_module() noexcept {
  int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (id == -1) {
    PyErr_SetRaisedException(fetch_exception());
    return nullptr;
  }
  int64_t expected = -1;
  if (!owning_interpreter.compare_exchange_strong(expected, id) && expected != id) {
    PyErr_SetString(PyExc_ImportError,
                    "tamsel does not support subinterpreters yet: it can be imported only in "
                    "the interpreter that imported it first");
    return nullptr;
  }
  PyObject* module = module_cell.get_or_create(create_module);
  return Py_XNewRef(module);
}

}  // namespace
}  // namespace tamsel

PyMODINIT_FUNC PyInit_tamsel(void) {
  return tamsel::init_module();
}
