// A set-once, process-wide cell holding one strong reference that is never
// released. Creation runs at most once at a time; a thread that finds another
// thread creating detaches from the interpreter while it waits, so the creator
// (which must be attached to run interpreter calls) can always finish. A failed
// creation leaves the cell empty for the next attempt.
#pragma once

#include <Python.h>

#include <atomic>
#include <mutex>

namespace tamsel {

class OnceCell {
 public:
  // Borrowed; nullptr while empty.
  PyObject* get() const noexcept { return value_.load(std::memory_order_acquire); }

  // `create` returns a new reference, or nullptr with an exception set. Returns
  // the cell's value (borrowed), or nullptr with the creation's exception set.
  template <class F>
  PyObject* get_or_create(F create) noexcept {
    if (PyObject* v = get()) return v;
    if (!mutex_.try_lock()) {
      PyThreadState* state = PyEval_SaveThread();
      mutex_.lock();
      PyEval_RestoreThread(state);
    }
    std::lock_guard<std::mutex> guard(mutex_, std::adopt_lock);
    if (PyObject* v = get()) return v;  // another thread finished meanwhile
    PyObject* created = create();
    if (created != nullptr) value_.store(created, std::memory_order_release);
    return created;
  }

 private:
  std::atomic<PyObject*> value_{nullptr};
  std::mutex mutex_;
};

}  // namespace tamsel
