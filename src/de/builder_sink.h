// The sink of loads()/loadb(): every JSON value becomes a Python object.
//
// Every Value is an owned (new) reference. Open arrays share one item stack:
// an array's payload is the index where its items start, and its items are
// everything above that index (arrays nested in it have finished, and their
// items moved into their own lists, before it can receive its next item). This
// gives the same lists as one collection per array, without an allocation per
// array.
//
// With a global interpreter lock, the list object itself is made empty at `[`
// and given its items at `]`: the same list as one made at `]` with exactly
// their count (the same storage size, so the same sys.getsizeof), but the
// collector then finds parents before their children in its list of new
// objects, which more than halves the work of the collection that follows a
// large decode. The free-threaded collector does not keep such a list, and its
// lists keep their items in storage of its own layout: there the list is made
// at `]`.
#pragma once

#include <Python.h>

#include <cstring>

#include "de/cursor.h"
#include "de/decode_error.h"
#include "de/decoder.h"
#include "de/escaped_ascii.h"
#include "de/number_reader.h"
#include "de/string_reader.h"
#include "de/wide_text.h"
#include "module/growable_array.h"

namespace tamsel {

class ObjectBuilderSink {
 public:
  using Value = PyObject*;
  struct ArrayPayload {
    size_t start;     // index of the array's first item in the item stack
    PyObject* shell;  // owned: the empty list made at `[`; null when free-threaded
  };
  // The dict being filled and the key waiting for its value; both owned.
  struct ObjectPayload {
    PyObject* dict;
    PyObject* key;
  };
  static constexpr bool kTakesDigitsValue = true;

  // `hook` is borrowed: the caller keeps it alive for the parse.
  explicit ObjectBuilderSink(PyObject* hook) noexcept : hook_(hook) {}
  ObjectBuilderSink(const ObjectBuilderSink&) = delete;
  ObjectBuilderSink& operator=(const ObjectBuilderSink&) = delete;
  ~ObjectBuilderSink() {
    ArrayPayload all{0, nullptr};
    release_array(all);
  }

  Value null_value() noexcept { return Py_NewRef(Py_None); }
  Value true_value() noexcept { return Py_NewRef(Py_True); }
  Value false_value() noexcept { return Py_NewRef(Py_False); }

  template <class Unit>
  bool read_string(BasicCursor<Unit>& cur, Value& out, DecodeError& err) noexcept {
    out = string(cur, err);
    return out != nullptr;
  }
  template <class Unit>
  bool read_key(BasicCursor<Unit>& cur, ObjectPayload& object, DecodeError& err) noexcept {
    object.key = string(cur, err);
    return object.key != nullptr;
  }

  bool integer_value(const NumberText& text, Value& out, DecodeError& err) noexcept {
    out = integer_object(text, err);
    return out != nullptr;
  }
  bool float_value(const NumberText& text, Value& out, DecodeError& err) noexcept {
    double d;
    if (!parse_double(text, d)) {
      err.kind = DecodeErrorKind::InvalidNumber;
      return false;
    }
    return double_value(d, out, err);
  }
  bool double_value(double d, Value& out, DecodeError& err) noexcept {
    out = PyFloat_FromDouble(d);
    if (out == nullptr) {
      err.take_internal_failure();
      return false;
    }
    return true;
  }
  // A number read_plain_number read (and, a float, converted).
  bool plain_value(const PlainNumber& number, Value& out, DecodeError& err) noexcept {
    if (number.is_float) return double_value(number.value, out, err);
    out = word_integer_object(number.magnitude, number.negative, err);
    return out != nullptr;
  }

  bool begin_array(ArrayPayload& array, DecodeError& err) noexcept {
    array.start = items_.size();
    array.shell = nullptr;
    if constexpr (kShellFirst) {
      array.shell = PyList_New(0);
      if (array.shell == nullptr) {
        err.take_internal_failure();
        return false;
      }
    }
    return true;
  }
  bool push_item(ArrayPayload&, Value value) noexcept {
    if (items_.push(value)) return true;
    Py_DECREF(value);
    return false;
  }
  // Moves the items above `start` into a list of exactly their count.
  bool finish_array(ArrayPayload& array, Value& out, DecodeError& err) noexcept {
    const size_t count = items_.size() - array.start;
    PyObject* list = kShellFirst ? fill_shell(array, count) : PyList_New(Py_ssize_t(count));
    if (list == nullptr) {
      err.take_internal_failure();
      release_array(array);
      return false;
    }
    if (!kShellFirst && count != 0) {
      std::memcpy(&PyList_GET_ITEM(list, 0), items_.data() + array.start,
                  count * sizeof(PyObject*));
    }
    items_.truncate(array.start);
    out = list;
    return true;
  }

  bool begin_object(ObjectPayload& object, DecodeError& err) noexcept {
    object.key = nullptr;
    object.dict = PyDict_New();
    if (object.dict == nullptr) {
      err.take_internal_failure();
      return false;
    }
    return true;
  }
  // The dict takes its own references; ours to key and value end here.
  bool insert_member(ObjectPayload& object, Value value, DecodeError& err) noexcept {
    int status = PyDict_SetItem(object.dict, object.key, value);
    Py_DECREF(value);
    Py_CLEAR(object.key);
    if (status < 0) {
      err.take_python_error();
      return false;
    }
    return true;
  }
  // Consumes the dict: the value is the dict itself, or the hook's result.
  bool finish_object(ObjectPayload& object, Value& out, DecodeError& err) noexcept {
    if (hook_ == nullptr) {
      out = object.dict;
      return true;
    }
    out = PyObject_CallOneArg(hook_, object.dict);
    Py_DECREF(object.dict);
    if (out == nullptr) {
      err.take_python_error();
      return false;
    }
    return true;
  }

  void release_value(Value value) noexcept { Py_DECREF(value); }
  void release_array(ArrayPayload& array) noexcept {
    for (size_t i = array.start; i < items_.size(); ++i) Py_DECREF(items_[i]);
    if (array.start < items_.size()) items_.truncate(array.start);
    Py_CLEAR(array.shell);
  }
  void release_object(ObjectPayload& object) noexcept {
    Py_CLEAR(object.dict);
    Py_CLEAR(object.key);
  }

 private:
#ifdef Py_GIL_DISABLED
  static constexpr bool kShellFirst = false;
#else
  static constexpr bool kShellFirst = true;
#endif

  // Gives the shell storage for exactly `count` items, copied from the item
  // stack, as PyList_New(count) would have allocated it; returns the shell
  // (the payload's reference moves to the result) or null with MemoryError
  // raised, the shell left to release_array.
  //
  // The shell is an object the collector knows, so a hook can find it while it
  // is empty and put things in it (gc.get_objects()). Such a shell is left to
  // whoever holds it, with what they put there, and the array becomes a list
  // of its own: overwriting the shell's storage would leak its items.
  PyObject* fill_shell(ArrayPayload& array, size_t count) noexcept {
    PyObject* list = array.shell;
    auto* object = reinterpret_cast<PyListObject*>(list);
    if (object->ob_item != nullptr) [[unlikely]] {
      list = PyList_New(Py_ssize_t(count));
      if (list == nullptr) return nullptr;
      if (count != 0) {
        std::memcpy(&PyList_GET_ITEM(list, 0), items_.data() + array.start,
                    count * sizeof(PyObject*));
      }
      Py_CLEAR(array.shell);
      return list;
    }
    if (count != 0) {
      auto** items = static_cast<PyObject**>(PyMem_Malloc(count * sizeof(PyObject*)));
      if (items == nullptr) {
        PyErr_NoMemory();
        return nullptr;
      }
      std::memcpy(items, items_.data() + array.start, count * sizeof(PyObject*));
      object->ob_item = items;
      object->allocated = static_cast<Py_ssize_t>(count);
      Py_SET_SIZE(object, static_cast<Py_ssize_t>(count));
    }
    array.shell = nullptr;
    return list;
  }

  template <class Unit>
  PyObject* string(BasicCursor<Unit>& cur, DecodeError& err) noexcept {
    if constexpr (std::same_as<Unit, uint8_t>) {
      return read_string_object(cur, escapes_, err);
    } else {
      return read_wide_string(cur, escapes_, err);
    }
  }

  PyObject* hook_;
  GrowableArray<PyObject*, 64> items_;
  EscapeMarks escapes_;  // of the string being read, kept from one to the next
};

static_assert(ValueSink<ObjectBuilderSink>);

}  // namespace tamsel
