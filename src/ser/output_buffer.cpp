#include "ser/output_buffer.h"

#include <algorithm>
#include <atomic>
#include <cstddef>

namespace tamsel {

namespace {
// A bytes object's header and the zero byte after its contents.
constexpr size_t kBytesOverhead = offsetof(PyBytesObject, ob_sval) + 1;
// A text that outgrows the first block moves to 8 KiB at least (with the
// object's header): a single record of a few KiB, the common larger text,
// then needs no further growth, each of which is a reallocation and a copy.
constexpr size_t kSecondCapacity = 8192 - kBytesOverhead;
constexpr size_t kMaxCapacity = static_cast<size_t>(PY_SSIZE_T_MAX) - kBytesOverhead;
// A large storage is given back whole, and the result made as a copy of the
// text, rather than the storage shrunk to become the result, the first time
// a storage of its size is met in the process. The C allocator serves
// blocks this large from mappings of their own, and on freeing one raises
// the size it serves from its heap to that block's: a result shrunk from
// its storage teaches it the text's size, below the storage that the next
// call of the same size grows to, and every such call then maps fresh pages
// and faults on each of them (twice the time of a 2 MB encode, measured).
// The storage freed whole teaches it the storage's size once; later
// storages as large come from its heap, and shrinking them costs nothing.
// Beyond 32 MiB the allocator learns nothing (its bound), and a copy would
// not help. Another allocator may be in use: then at most a few copies.
constexpr size_t kCopyFrom = size_t{1} << 20;
constexpr size_t kCopyUpTo = size_t{32} << 20;
std::atomic<size_t> largest_given_back{0};

// A text is often about as long as the one before it (the same kind of
// document, encoded again), and growing by doubling copies, step by step, as
// much again as the text. So once the text so far is at least a sixteenth of
// the last text that left the first block (with an eighth more), a storage
// that must grow moves at once to the first size that doubling reaches at or
// past that one; a text far shorter than the last keeps doubling. A storage
// is then at most 32 times the text so far, until it is shrunk.
std::atomic<size_t> room_hint{0};
constexpr size_t kHintReach = 16;

void note_text_length(size_t length) noexcept {
  room_hint.store(std::min(length + length / 8, kCopyUpTo), std::memory_order_relaxed);
}

// Whether the storage of `capacity` bytes is given back whole (above).
// Threads racing here at worst copy once more.
bool gives_back_whole(size_t capacity) noexcept {
  if (capacity < kCopyFrom || capacity > kCopyUpTo) return false;
  if (capacity <= largest_given_back.load(std::memory_order_relaxed)) return false;
  largest_given_back.store(capacity, std::memory_order_relaxed);
  return true;
}
}  // namespace

bool OutputBuffer::grow(size_t k) noexcept {
  if (k > SIZE_MAX - length) {
    PyErr_NoMemory();
    return false;
  }
  const size_t required = length + k;
  // Doubling cannot overflow: capacity never exceeds PY_SSIZE_T_MAX.
  size_t new_capacity = std::max({required, capacity * 2, kSecondCapacity});
  if (storage != nullptr) {
    // Still a capacity that doubling from this one reaches, so that the
    // storages are of the sizes the allocator has met (see kCopyFrom).
    const size_t hint = room_hint.load(std::memory_order_relaxed);
    if (hint / kHintReach <= required) {
      while (new_capacity < hint) new_capacity *= 2;
    }
  }
  if (new_capacity > kMaxCapacity) {
    PyErr_NoMemory();
    return false;
  }
  const auto size = static_cast<Py_ssize_t>(new_capacity);
  const bool str = result == Result::Str;
  if (storage != nullptr) {
    if ((str ? PyUnicode_Resize(&storage, size) : _PyBytes_Resize(&storage, size)) != 0) {
      // A failed bytes resize has released the old storage and cleared
      // `storage`; a failed str resize leaves it to `release`. No room
      // either way.
      capacity = 0;
      data = first_block;
      length = 0;
      return false;
    }
  } else {
    storage = !str             ? PyBytes_FromStringAndSize(nullptr, size)
              : latin1_written ? PyUnicode_New(size, 255)
                               : PyUnicode_New(size, 127);
    if (storage == nullptr) return false;
    std::memcpy(str ? PyUnicode_DATA(storage) : PyBytes_AS_STRING(storage), data, length);
  }
  data = str ? static_cast<char*>(PyUnicode_DATA(storage)) : PyBytes_AS_STRING(storage);
  capacity = new_capacity;
  return true;
}

PyObject* OutputBuffer::detach_storage(Py_ssize_t& size) noexcept {
  PyObject* object = storage;
  size = static_cast<Py_ssize_t>(length);
  // `data` lies inside the object: nothing else is freed.
  storage = nullptr;
  release();
  return object;
}

PyObject* OutputBuffer::take_bytes() noexcept {
  if (storage != nullptr) note_text_length(length);
  if (storage == nullptr || gives_back_whole(capacity)) {
    // A text in the first block, or in a large storage: one copy (a one-byte
    // text is the interpreter's shared object).
    PyObject* result = PyBytes_FromStringAndSize(data, static_cast<Py_ssize_t>(length));
    release();
    return result;
  }
  Py_ssize_t size;
  PyObject* result = detach_storage(size);
  if (_PyBytes_Resize(&result, size) != 0) return nullptr;
  return result;
}

PyObject* OutputBuffer::take_str() noexcept {
  if (!utf8) return take_chars();
  PyObject* text = PyUnicode_FromStringAndSize(data, static_cast<Py_ssize_t>(length));
  release();
  return text;
}

bool OutputBuffer::fall_back_to_utf8() noexcept {
  PyObject* text = take_chars();
  if (text == nullptr) return false;
  Py_ssize_t size;
  const char* bytes = PyUnicode_AsUTF8AndSize(text, &size);
  utf8 = true;
  const bool ok = bytes != nullptr && append(bytes, static_cast<size_t>(size));
  Py_DECREF(text);
  return ok;
}

bool OutputBuffer::start_latin1() noexcept {
  if (storage != nullptr) {
    PyObject* latin1 = PyUnicode_New(static_cast<Py_ssize_t>(capacity), 255);
    if (latin1 == nullptr) return false;
    std::memcpy(PyUnicode_DATA(latin1), data, length);
    // The old storage is an exact str of ours: freeing it runs no code.
    Py_SETREF(storage, latin1);
    data = static_cast<char*>(PyUnicode_DATA(storage));
  }
  latin1_written = true;
  return true;
}

PyObject* OutputBuffer::take_narrow(Py_UCS4 maxchar) noexcept {
  if (storage != nullptr && !gives_back_whole(capacity)) {
    Py_ssize_t size;
    PyObject* text = detach_storage(size);
    if (PyUnicode_Resize(&text, size) != 0) Py_CLEAR(text);
    return text;
  }
  PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(length), maxchar);
  if (text != nullptr) std::memcpy(PyUnicode_DATA(text), data, length);
  release();
  return text;
}

PyObject* OutputBuffer::take_chars() noexcept {
  if (storage != nullptr) note_text_length(length);
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  PyObject* text;
  if (!wide.empty()) {
    text = wide.assemble(bytes, length);
  } else if (latin1_written) {
    // The storage, if any, is a Latin-1 str (start_latin1).
    return take_narrow(0xFF);
  } else if (length >= 2) {
    return take_narrow(127);
  } else {
    text = PyUnicode_FromStringAndSize(data, static_cast<Py_ssize_t>(length));
  }
  release();
  return text;
}

}  // namespace tamsel
