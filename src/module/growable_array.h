// A growable array of trivially copyable elements in the interpreter's
// allocator. It starts without storage, allocates `first_capacity` elements on
// the first push and doubles after that, up to `max_capacity`; it never
// shrinks. Allocation failure, or a full array at `max_capacity`, is reported
// by `push` returning false (the caller raises MemoryError).
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace tamsel {

template <class T, size_t first_capacity, size_t max_capacity = PY_SSIZE_T_MAX / sizeof(T)>
class GrowableArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  GrowableArray() noexcept = default;
  GrowableArray(const GrowableArray&) = delete;
  GrowableArray& operator=(const GrowableArray&) = delete;
  ~GrowableArray() { PyMem_Free(data_); }

  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  T* data() noexcept { return data_; }
  T& operator[](size_t i) noexcept { return data_[i]; }
  T& back() noexcept { return data_[size_ - 1]; }
  void pop() noexcept { --size_; }
  void truncate(size_t n) noexcept { size_ = n; }

  [[nodiscard]] bool push(const T& value) noexcept {
    if (size_ == capacity_ && !grow()) return false;
    data_[size_++] = value;
    return true;
  }

 private:
  [[gnu::noinline]] bool grow() noexcept {
    if (capacity_ == max_capacity) return false;
    size_t capacity = capacity_ == 0 ? first_capacity : capacity_ * 2;
    if (capacity > max_capacity) capacity = max_capacity;
    void* data = PyMem_Realloc(data_, capacity * sizeof(T));
    if (data == nullptr) return false;
    data_ = static_cast<T*>(data);
    capacity_ = capacity;
    return true;
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace tamsel
