// The sink of loads()/loadb(): every JSON value becomes a Python object.
//
// Every Value is an owned (new) reference. Open arrays share one item stack:
// an array's payload is the index where its items start, and its items are
// everything above that index (arrays nested in it have finished, and their
// items moved into their own lists, before it can receive its next item). This
// gives the same lists as one collection per array, without an allocation per
// array.
#pragma once

#include <Python.h>

#include <cstring>

#include "de/cursor.h"
#include "de/decode_error.h"
#include "de/number_reader.h"
#include "de/string_reader.h"
#include "module/growable_array.h"

namespace tamsel {

class ObjectBuilderSink {
 public:
  using Value = PyObject*;
  using ArrayPayload = size_t;
  // The dict being filled and the key waiting for its value; both owned.
  struct ObjectPayload {
    PyObject* dict;
    PyObject* key;
  };
  static constexpr size_t kFirstFrames = 4;

  // `hook` is borrowed: the caller keeps it alive for the parse.
  explicit ObjectBuilderSink(PyObject* hook) noexcept : hook_(hook) {}
  ObjectBuilderSink(const ObjectBuilderSink&) = delete;
  ObjectBuilderSink& operator=(const ObjectBuilderSink&) = delete;
  ~ObjectBuilderSink() {
    ArrayPayload all = 0;
    release_array(all);
  }

  Value null_value() noexcept { return Py_NewRef(Py_None); }
  Value true_value() noexcept { return Py_NewRef(Py_True); }
  Value false_value() noexcept { return Py_NewRef(Py_False); }

  bool read_string(InputCursor& cur, Value& out, DecodeError& err) noexcept {
    out = read_string_object(cur, err);
    return out != nullptr;
  }
  bool read_key(InputCursor& cur, ObjectPayload& object, DecodeError& err) noexcept {
    object.key = read_string_object(cur, err);
    return object.key != nullptr;
  }

  bool integer_value(const NumberText& text, Value& out, DecodeError& err) noexcept {
    out = integer_object(text.start, text.length, err);
    return out != nullptr;
  }
  bool float_value(const NumberText& text, Value& out, DecodeError& err) noexcept {
    double d;
    if (!parse_double(text.start, text.length, d)) {
      err.kind = DecodeErrorKind::InvalidNumber;
      return false;
    }
    out = PyFloat_FromDouble(d);
    if (out == nullptr) {
      err.take_internal_failure();
      return false;
    }
    return true;
  }

  ArrayPayload begin_array() noexcept { return items_.size(); }
  bool push_item(ArrayPayload&, Value value) noexcept {
    if (items_.push(value)) return true;
    Py_DECREF(value);
    return false;
  }
  // Moves the items above `start` into a new list of exactly their count.
  bool finish_array(ArrayPayload& start, Value& out, DecodeError& err) noexcept {
    size_t count = items_.size() - start;
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(count));
    if (list == nullptr) {
      err.take_internal_failure();
      release_array(start);
      return false;
    }
    if (count != 0) {
      std::memcpy(&PyList_GET_ITEM(list, 0), items_.data() + start, count * sizeof(PyObject*));
    }
    items_.truncate(start);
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
  void release_array(const ArrayPayload& start) noexcept {
    for (size_t i = start; i < items_.size(); ++i) Py_DECREF(items_[i]);
    if (start < items_.size()) items_.truncate(start);
  }
  void release_object(ObjectPayload& object) noexcept {
    Py_CLEAR(object.dict);
    Py_CLEAR(object.key);
  }

 private:
  PyObject* hook_;
  GrowableArray<PyObject*, 16> items_;
};

}  // namespace tamsel
