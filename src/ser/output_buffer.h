// The growable byte array that the encoder writes its JSON text into.
//
// One buffer belongs to one encode call and lives on that call's stack. Its
// first 512 bytes of room are inside the buffer itself, so a short text costs
// no allocation at all. Once the text outgrows them, its storage is the
// contents of an object of the result's type that the buffer owns
// (`storage`): a `bytes` object for `dumpb`, a compact ASCII `str` for
// `dumps`, a Latin-1 one from the first character above 0x7F on. A long text
// is then handed over by shrinking that object instead of being copied into
// a new one (for `dumps` when no wider character came; until then the str's
// characters are only our storage, never seen).
// A call that fails before its text outgrows the first block allocates
// nothing.
//
// `data[0, length)` is the text written so far: for `dumpb` its UTF-8 bytes.
// For `dumps` it is the text one byte per character, characters from 0x80 to
// 0xFF as the byte of their value, and the strings holding wider characters
// are kept apart in `wide` (wide_text.h) until the result is made in the
// width its widest character needs.
//
// The encoder writes through a Writer (writer.h), which keeps the end of the
// text in registers and brings `length` up to date when it hands the buffer
// to code that is not inlined. That code goes through `append`, or `reserve(k)`
// once and then stores up to k bytes at `end()` and moves the end with
// `set_end`. Every failing operation has raised MemoryError and returns false.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstring>

#include "ser/wide_text.h"

namespace tamsel {

struct OutputBuffer {
  enum class Result : uint8_t { Bytes, Str };

  static constexpr size_t kFirstCapacity = 512;

  size_t capacity = kFirstCapacity;  // bytes of room at `data`
  char* data = first_block;          // `first_block`, or the contents of `storage`
  PyObject* storage = nullptr;       // owned object of type `result` holding `data`,
                                     // or null while the text is in the first block
  size_t length = 0;                 // bytes written; always at most capacity
  // `dumps`: whether a str of one byte per character and not ASCII (so with a
  // character from 0x80 to 0xFF) has been written. Text taken back by a
  // rewind is always written again before the result is made, so this holds
  // for the final text too, which is then known not to be ASCII; without it
  // the byte text is ASCII (every writer of such a character sets it). From
  // then on the storage is a Latin-1 str (see `start_latin1`).
  bool latin1_written = false;
  const Result result;  // the type of `storage`
  // Whether `data` holds UTF-8: always for `dumpb`; for `dumps` only after a
  // Fragment made without validation brought bytes that are not UTF-8 (see
  // `fall_back_to_utf8`).
  bool utf8;
  WideText wide;  // `dumps` only: the strings of characters beyond 0xFF

  explicit OutputBuffer(Result result_type) noexcept
      : result(result_type), utf8(result_type == Result::Bytes) {}
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;
  ~OutputBuffer() { release(); }

  // Afterwards at least `k` bytes are free.
  [[nodiscard]] bool reserve(size_t k) noexcept {
    if (capacity - length >= k) [[likely]]
      return true;
    return grow(k);
  }

  [[nodiscard]] bool append(const void* bytes, size_t n) noexcept {
    if (n == 0) return true;
    if (!reserve(n)) return false;
    std::memcpy(data + length, bytes, n);
    length += n;
    return true;
  }

  char* end() noexcept { return data + length; }
  char* limit() noexcept { return data + capacity; }

  // Marks everything up to `p` (a pointer into reserved room) as written.
  void set_end(char* p) noexcept { length = static_cast<size_t>(p - data); }

  // Gives the storage back; the buffer is then empty and may be used again.
  void release() noexcept {
    Py_CLEAR(storage);
    capacity = kFirstCapacity;
    data = first_block;
    length = 0;
    latin1_written = false;
    utf8 = result == Result::Bytes;
    wide.clear();
  }

  // For a Bytes buffer: the text as a new `bytes` object (a new reference, or
  // null with the exception set), equal to PyBytes_FromStringAndSize(data,
  // length); the buffer is empty afterwards. A text held in a storage (any
  // text past the first block) is that object itself, shrunk to the text,
  // unless the storage is the first so large (see kCopyFrom): then a copy.
  PyObject* take_bytes() noexcept;

  // For a Str buffer: the text as a new `str` (a new reference, or null with
  // the exception set); the buffer is empty afterwards. A text of ASCII alone
  // (one without `latin1_written` or wide parts: the text is not looked at),
  // or of Latin-1 characters some of which are not ASCII, becomes the compact
  // str of that
  // width directly: the storage itself, shrunk, or one copy for a text in the
  // first block or in the first storage so large; a one-character ASCII text
  // is the interpreter's cached str, as its own decoder gives it. Otherwise
  // the str is made once, in its final width.
  PyObject* take_str() noexcept;

  // For `dumps`, when the first str of Latin-1 characters that is not ASCII
  // is written (only then): sets `latin1_written`, and a storage held as an
  // ASCII str moves to a Latin-1 str of the same room (one copy of the text
  // so far), so that the result, which is Latin-1 unless a wider character
  // follows, can be the storage shrunk. False with MemoryError set.
  [[nodiscard]] bool start_latin1() noexcept;

  // For `dumps`, before bytes that are not UTF-8 are written: the text so far
  // becomes UTF-8 and everything after it is written as for `dumpb`, so that
  // the interpreter's decoder, given the whole text at the end, raises its own
  // UnicodeDecodeError with the positions of the whole text.
  [[nodiscard]] bool fall_back_to_utf8() noexcept;

  // Makes room for `k` more bytes: the new capacity is the largest of
  // length + k, twice the old capacity, and 8 KiB less an object's header;
  // past the first storage, doubled on as far as the last text's room when
  // the text is near enough to its length (see room_hint).
  // Raises MemoryError when that exceeds what the storage object can hold or
  // the allocator refuses; the buffer then has no room left (capacity 0)
  // until it is released.
  [[gnu::noinline]] bool grow(size_t k) noexcept;

 private:
  // The storage object (owned by the caller now) and the text's length; the
  // buffer is empty afterwards.
  PyObject* detach_storage(Py_ssize_t& size) noexcept;
  // The text as a str of one byte per character whose widest is `maxchar`
  // (127 or 255, the storage's own when there is one): the storage shrunk,
  // or a copy (see take_bytes). The buffer is empty afterwards.
  PyObject* take_narrow(Py_UCS4 maxchar) noexcept;
  // take_str() of a text held one byte per character.
  PyObject* take_chars() noexcept;

  char first_block[kFirstCapacity];
};

}  // namespace tamsel
