// A growable array of trivially copyable elements in the interpreter's
// allocator. The first `inline_capacity` elements live inside the object
// itself, so that a call that stays that small allocates nothing; the array
// then moves to the heap and doubles each time it grows, up to `max_capacity`;
// it never shrinks. Allocation failure, or a full array at `max_capacity`, is
// reported by `push` returning false (the caller raises MemoryError). It must
// not be moved (it cannot be copied).
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace tamsel {

template <class T, size_t inline_capacity, size_t max_capacity = PY_SSIZE_T_MAX / sizeof(T)>
class GrowableArray {
  static_assert(std::is_trivially_copyable_v<T>);
  static_assert(inline_capacity != 0 && inline_capacity <= max_capacity);

 public:
  GrowableArray() noexcept = default;
  GrowableArray(const GrowableArray&) = delete;
  GrowableArray& operator=(const GrowableArray&) = delete;
  ~GrowableArray() {
    if (!on_heap()) return;
    PyMem_Free(data_);
  }

  size_t size() const noexcept { return size_; }
  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  T& operator[](size_t i) noexcept { return data_[i]; }
  const T& operator[](size_t i) const noexcept { return data_[i]; }
  T& back() noexcept { return data_[size_ - 1]; }
  void pop() noexcept { --size_; }
  void truncate(size_t n) noexcept { size_ = n; }

  [[nodiscard]] bool push(const T& value) noexcept {
    if (size_ == capacity_ && !grow()) return false;
    data_[size_++] = value;
    return true;
  }
  // A new last element, not initialised, for the caller to fill in; null when
  // the array cannot grow.
  [[nodiscard]] T* push_slot() noexcept {
    if (size_ == capacity_ && !grow()) return nullptr;
    return &data_[size_++];
  }
  // Room for `n` more elements after the last one, not initialised, which the
  // caller fills in and then counts in with `set_size`; null when the array
  // cannot grow that far.
  [[nodiscard]] T* reserve_tail(size_t n) noexcept {
    if (capacity_ - size_ < n && !grow(n)) return nullptr;
    return data_ + size_;
  }
  void set_size(size_t n) noexcept { size_ = n; }

 private:
  bool on_heap() const noexcept { return data_ != inline_; }

  // Room for at least `more` elements beyond the size (one by default).
  [[gnu::noinline]] bool grow(size_t more = 1) noexcept {
    if (more > max_capacity - size_) return false;
    size_t capacity = capacity_ > max_capacity / 2 ? max_capacity : capacity_ * 2;
    if (capacity < size_ + more) capacity = size_ + more;
    void* data;
    if (on_heap()) {
      data = PyMem_Realloc(data_, capacity * sizeof(T));
    } else {
      data = PyMem_Malloc(capacity * sizeof(T));
      if (data != nullptr) std::memcpy(data, data_, size_ * sizeof(T));
    }
    if (data == nullptr) return false;
    data_ = static_cast<T*>(data);
    capacity_ = capacity;
    return true;
  }

  T* data_ = inline_;
  size_t size_ = 0;
  size_t capacity_ = inline_capacity;
  T inline_[inline_capacity];
};

}  // namespace tamsel
