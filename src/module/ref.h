// Owning and borrowed references to Python objects.
//
// A plain `PyObject*` is borrowed unless its declaration says it carries a
// reference, in one line: a result that is a "new reference", a parameter that
// is taken over, a field that "owns one reference". The frames of both
// drivers, the building sink's payloads and the encoder's hot paths hold
// references that way, where a `Ref` would cost a check on every move or could
// not stand in a union. Elsewhere an owned reference is a `Ref`: it owns
// exactly one reference and gives it up in its destructor; ownership moves in
// only through the named constructors `Ref::steal` (take over a new reference)
// and `Ref::borrow` (take a new reference to a borrowed object), and leaves
// through `release()`.
#pragma once

#include <Python.h>

#include <utility>

namespace tamsel {

class Ref {
 public:
  Ref() noexcept = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      PyObject* old = ptr_;
      ptr_ = other.ptr_;
      other.ptr_ = nullptr;
      Py_XDECREF(old);
    }
    return *this;
  }
  ~Ref() { Py_XDECREF(ptr_); }

  // Takes over a new reference (which may be null, e.g. a failed call's result).
  static Ref steal(PyObject* p) noexcept { return Ref(p); }
  // Takes a new reference to a borrowed object.
  static Ref borrow(PyObject* p) noexcept {
    Py_XINCREF(p);
    return Ref(p);
  }

  PyObject* get() const noexcept { return ptr_; }
  // Hands the reference on to the caller, who now owns it.
  [[nodiscard]] PyObject* release() noexcept { return std::exchange(ptr_, nullptr); }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }

 private:
  explicit Ref(PyObject* p) noexcept : ptr_(p) {}
  PyObject* ptr_ = nullptr;
};

}  // namespace tamsel
