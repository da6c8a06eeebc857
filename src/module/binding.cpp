/*
 * Binds the arguments of a Python call to a small array of borrowed slots, then converts single
 * slots to C++ values, raising at the first problem. Both bind_arguments forms clear the slots,
 * copy positional arguments, place keywords by name and check required parameters last, so an
 * unknown keyword is reported ahead of a missing argument. The extract functions take one slot
 * each, where null means not passed, so binding must have succeeded before they run.
 */
#include "module/binding.h"

#include <cstring>

namespace tamsel {
namespace {

// The index in a list decides the slot: positional names count from 0 and keyword-only names
// follow. For Fragment, validate is slot 1 and depth_limit slot 2, as fragment_new reads them, so
// reordering a list breaks its callers.
constexpr const char* kJson[] = {"json"};
constexpr const char* kValue[] = {"value"};
constexpr const char* kBytes[] = {"bytes"};
constexpr const char* kLoadKeywords[] = {"object_hook", "depth_limit"};
constexpr const char* kDumpKeywords[] = {"object_hook", "check_circular"};
constexpr const char* kFragmentKeywords[] = {"validate", "depth_limit"};

// The display name of messages: "Fragment.__new__()" or "loads()". New reference.
PyObject* display_name(const CallSignature& sig) noexcept {
  if (sig.class_name != nullptr) {
    return PyUnicode_FromFormat("%s.%s()", sig.class_name, sig.function_name);
  }
  return PyUnicode_FromFormat("%s()", sig.function_name);
}

bool too_many_positional(const CallSignature& sig, Py_ssize_t nargs) noexcept {
  Ref name = Ref::steal(display_name(sig));
  if (!name) return false;
  // The word after the parameter count stays plural, as the message always has it.
  PyErr_Format(PyExc_TypeError, "%U takes %d positional arguments but %zd %s given", name.get(),
               sig.positional_count, nargs, nargs == 1 ? "was" : "were");
  return false;
}

// The keyword is formatted as an object with %S because a name with lone surrogates has no UTF-8
// text to pass.
bool unexpected_keyword(const CallSignature& sig, PyObject* keyword) noexcept {
  Ref name = Ref::steal(display_name(sig));
  if (!name) return false;
  PyErr_Format(PyExc_TypeError, "%U got an unexpected keyword argument '%S'", name.get(), keyword);
  return false;
}

bool multiple_values(const CallSignature& sig, const char* param) noexcept {
  Ref name = Ref::steal(display_name(sig));
  if (!name) return false;
  PyErr_Format(PyExc_TypeError, "%U got multiple values for argument '%s'", name.get(), param);
  return false;
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'".
bool missing_required(const CallSignature& sig, PyObject** slots) noexcept {
  const char* missing[kMaxSlots];
  int count = 0;
  for (int i = 0; i < sig.required_count; ++i) {
    if (slots[i] == nullptr) missing[count++] = sig.positional[i];
  }
  if (count == 0) return true;
  Ref name = Ref::steal(display_name(sig));
  Ref list = Ref::steal(PyUnicode_FromString(""));
  if (!name || !list) return false;
  for (int i = 0; i < count; ++i) {
    // Three names get the gaps "", ", " and ", and ". The test for two comes before the test for
    // the last name, so a pair is joined without a comma.
    const char* gap = i == 0 ? "" : (count == 2 ? " and " : (i == count - 1 ? ", and " : ", "));
    list = Ref::steal(PyUnicode_FromFormat("%U%s'%s'", list.get(), gap, missing[i]));
    if (!list) return false;
  }
  PyErr_Format(PyExc_TypeError, "%U missing %d required positional %s: %U", name.get(), count,
               count == 1 ? "argument" : "arguments", list.get());
  return false;
}

// Finds the slot of a keyword by its UTF-8 text: keyword-only names first, then
// positional names. Returns -1 when no name matches.
int keyword_slot(const CallSignature& sig, const char* text, Py_ssize_t length) noexcept {
  // Comparing lengths first keeps memcmp inside `name`. It also refuses a keyword with an embedded
  // NUL: "json", NUL and "x" make 6 bytes against 4.
  auto equal = [&](const char* name) {
    return std::strlen(name) == static_cast<size_t>(length) && std::memcmp(name, text, length) == 0;
  };
  for (int i = 0; i < sig.keyword_only_count; ++i) {
    if (equal(sig.keyword_only[i])) return sig.positional_count + i;
  }
  for (int i = 0; i < sig.positional_count; ++i) {
    if (equal(sig.positional[i])) return i;
  }
  return -1;
}

// Fills the slot of one keyword argument, or raises.
bool bind_keyword(const CallSignature& sig, PyObject* keyword, PyObject* value,
                  PyObject** slots) noexcept {
  Py_ssize_t length = 0;
  const char* text = PyUnicode_AsUTF8AndSize(keyword, &length);
  if (text == nullptr) {  // A name with lone surrogates matches nothing.
    PyErr_Clear();
    return unexpected_keyword(sig, keyword);
  }
  int slot = keyword_slot(sig, text, length);
  if (slot < 0) return unexpected_keyword(sig, keyword);
  // A filled slot was taken by a positional argument or an earlier keyword: in loads(a, json=b),
  // slot 0 already holds a.
  if (slots[slot] != nullptr) {
    const char* param = slot < sig.positional_count ? sig.positional[slot]
                                                    : sig.keyword_only[slot - sig.positional_count];
    return multiple_values(sig, param);
  }
  slots[slot] = value;
  return true;
}

bool bind_positional(const CallSignature& sig, PyObject* const* args, Py_ssize_t nargs,
                     PyObject** slots) noexcept {
  // The whole array is cleared before anything can fail, as callers may pass it uninitialised and
  // null later marks a slot as free, missing or not passed.
  for (int i = 0; i < kMaxSlots; ++i) slots[i] = nullptr;
  // This check also bounds the copy below, provided positional_count never exceeds kMaxSlots.
  if (nargs > sig.positional_count) return too_many_positional(sig, nargs);
  for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = args[i];
  return true;
}

}  // namespace

// The counts must match the name lists by hand. One positional and two keyword-only parameters use
// 3 slots, exactly kMaxSlots, so a further parameter needs that constant raised too.
const CallSignature kLoadsSignature = {"loads", nullptr, kJson, 1, 1, kLoadKeywords, 2};
const CallSignature kLoadbSignature = {"loadb", nullptr, kJson, 1, 1, kLoadKeywords, 2};
const CallSignature kDumpsSignature = {"dumps", nullptr, kValue, 1, 1, kDumpKeywords, 2};
const CallSignature kDumpbSignature = {"dumpb", nullptr, kValue, 1, 1, kDumpKeywords, 2};
const CallSignature kFragmentSignature = {"__new__", "Fragment",        kBytes, 1,
                                          1,         kFragmentKeywords, 2};

bool bind_arguments(const CallSignature& sig, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, PyObject** slots) noexcept {
  // A vectorcall count may carry a flag in its top bit. It is stripped first because the count is
  // compared, and also used below to find the keyword values.
  nargs = PyVectorcall_NARGS(nargs);
  if (!bind_positional(sig, args, nargs, slots)) return false;
  if (kwnames != nullptr) {
    Py_ssize_t count = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t i = 0; i < count; ++i) {
      if (!bind_keyword(sig, PyTuple_GET_ITEM(kwnames, i), args[nargs + i], slots)) return false;
    }
  }
  return missing_required(sig, slots);
}

bool bind_arguments(const CallSignature& sig, PyObject* args, PyObject* kwargs,
                    PyObject** slots) noexcept {
  if (!bind_positional(sig, &PyTuple_GET_ITEM(args, 0), PyTuple_GET_SIZE(args), slots)) {
    return false;
  }
  if (kwargs != nullptr) {
    Py_ssize_t pos = 0;
    PyObject* key;
    PyObject* value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      if (!bind_keyword(sig, key, value, slots)) return false;
    }
  }
  return missing_required(sig, slots);
}

bool cast_error(PyObject* obj, const char* expected) noexcept {
  Ref qualname = Ref::steal(PyType_GetQualName(Py_TYPE(obj)));
  // A type name that cannot be fetched must not hide the cast error, so that failure is cleared
  // and a fixed text stands in.
  if (!qualname) {
    PyErr_Clear();
    qualname = Ref::steal(PyUnicode_FromString("<failed to extract type name>"));
    if (!qualname) return false;
  }
  PyErr_Format(PyExc_TypeError, "'%U' object cannot be cast as '%s'", qualname.get(), expected);
  return false;
}

void wrap_argument_error(const char* name) noexcept {
  PyObject* exc = PyErr_GetRaisedException();
  // Only an exact TypeError is rewritten. Subclasses and other exceptions go back unchanged, and
  // with nothing pending the null is simply restored.
  if (exc == nullptr || Py_TYPE(exc) != reinterpret_cast<PyTypeObject*>(PyExc_TypeError)) {
    PyErr_SetRaisedException(exc);
    return;
  }
  Ref original = Ref::steal(exc);
  Ref wrapped = Ref::steal(PyUnicode_FromFormat("argument '%s': %S", name, original.get()));
  if (!wrapped) return;
  PyErr_SetObject(PyExc_TypeError, wrapped.get());
  // The prefixed error is a new exception object, so an explicit cause has to be carried over from
  // the original or it would be lost.
  PyObject* cause = PyException_GetCause(original.get());  // new reference or null
  if (cause != nullptr) {
    PyObject* replacement = PyErr_GetRaisedException();
    PyException_SetCause(replacement, cause);  // steals `cause`
    PyErr_SetRaisedException(replacement);
  }
}

bool extract_hook(PyObject* arg, const char* name, PyObject** hook) noexcept {
  if (arg == nullptr || arg == Py_None) {
    *hook = nullptr;
    return true;
  }
  // The exact type is required: lambdas and def functions pass, while builtins, bound methods and
  // other callables are refused.
  if (Py_TYPE(arg) == &PyFunction_Type) {
    *hook = arg;
    return true;
  }
  // The order matters, as the second call rewrites what the first raised: "argument 'object_hook':
  // 'int' object cannot be cast as 'function'".
  cast_error(arg, "function");
  wrap_argument_error(name);
  return false;
}

namespace {

// numpy's boolean scalar is accepted wherever a bool is; its type is recognised
// by module and name, without importing numpy.
bool is_numpy_bool(PyTypeObject* type) noexcept {
  Ref module = Ref::steal(PyType_GetModuleName(type));
  if (!module || !PyUnicode_Check(module.get())) {
    PyErr_Clear();
    return false;
  }
  if (!PyUnicode_EqualToUTF8(module.get(), "numpy")) return false;
  Ref type_name = Ref::steal(PyType_GetName(type));
  if (!type_name) {
    PyErr_Clear();
    return false;
  }
  // NumPy releases differ in what they call this type, so both names are accepted.
  return PyUnicode_EqualToUTF8(type_name.get(), "bool_") ||
         PyUnicode_EqualToUTF8(type_name.get(), "bool");
}

}  // namespace

bool extract_flag(PyObject* arg, const char* name, bool* flag) noexcept {
  // Only an absent argument gives the default. An explicit None falls through to the cast error,
  // unlike in extract_hook and extract_depth_limit.
  if (arg == nullptr) {
    *flag = true;
    return true;
  }
  PyTypeObject* type = Py_TYPE(arg);
  if (type == &PyBool_Type) {
    *flag = arg == Py_True;
    return true;
  }
  if (is_numpy_bool(type)) {
    inquiry nb_bool = type->tp_as_number != nullptr ? type->tp_as_number->nb_bool : nullptr;
    if (nb_bool == nullptr) {
      PyErr_Format(PyExc_TypeError, "object of type '%S' does not define a '__bool__' conversion",
                   reinterpret_cast<PyObject*>(type));
      wrap_argument_error(name);
      return false;
    }
    int truth = nb_bool(arg);
    if (truth < 0) {
      wrap_argument_error(name);
      return false;
    }
    *flag = truth != 0;
    return true;
  }
  cast_error(arg, "bool");
  wrap_argument_error(name);
  return false;
}

bool extract_depth_limit(PyObject* arg, const char* name, uint64_t* limit) noexcept {
  if (arg == nullptr || arg == Py_None) {
    *limit = 0;
    return true;
  }
  unsigned long long value;
  if (PyLong_Check(arg)) {
    value = PyLong_AsUnsignedLongLong(arg);
  } else {
    // Objects with __index__ are accepted too. A failed conversion, as for a float, becomes the
    // all-ones value, so the one check below serves both branches.
    Ref index = Ref::steal(PyNumber_Index(arg));
    value = index ? PyLong_AsUnsignedLongLong(index.get()) : static_cast<unsigned long long>(-1);
  }
  // All ones is a legitimate value when nothing is pending.
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    // A wrong type gets the argument prefix here, but a negative or too large integer raises
    // OverflowError, which passes through without it.
    wrap_argument_error(name);
    return false;
  }
  // Zero already stands for "no limit" in `limit`, so an explicit 0 (or False, which is an int)
  // would otherwise lift the limit.
  if (value == 0) {
    PyErr_SetString(PyExc_ValueError, "invalid zero value");
    return false;
  }
  *limit = value;
  return true;
}

bool extract_bytes(PyObject* arg, const char* name, Ref* out) noexcept {
  // Subclasses pass, so a caller that needs exact bytes must check again, as fragment_new does.
  // bytearray and memoryview are refused.
  if (PyBytes_Check(arg)) {
    *out = Ref::borrow(arg);
    return true;
  }
  cast_error(arg, "bytes");
  wrap_argument_error(name);
  return false;
}

}  // namespace tamsel
