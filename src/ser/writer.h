// The encoder's write position in an OutputBuffer, kept in locals.
//
// A byte stored through a char pointer may alias any object, so code that
// writes through an OutputBuffer's `data` must load `data` and `length` again
// after every such store, and the `length` stored by one write is loaded back
// by the next: a chain of stores and reloads through memory from one value
// to the next. A Writer holds the position and the end of the room in its
// own members instead. Created as a local of the function that writes, and
// passed by reference only to functions inlined into it, it is taken apart
// into registers by the compiler; code that is not inlined must never get a
// Writer, only the buffer itself, through `hand_over` (or `sync()` and then
// `resume()`).
//
// Invariant: between `sync()` and `resume()` the buffer is up to date and the
// Writer is not used; otherwise the buffer's `length` may be stale and only
// the Writer knows the end of the text.
#pragma once

#include <cstddef>
#include <cstring>

#include "ser/output_buffer.h"

namespace tamsel {

class Writer {
 public:
  explicit Writer(OutputBuffer& out) noexcept : out_(out), p_(out.end()), limit_(out.limit()) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Afterwards at least `k` bytes are free at pos(). Fails with MemoryError.
  [[nodiscard]] bool reserve(size_t k) noexcept {
    if (static_cast<size_t>(limit_ - p_) >= k) [[likely]]
      return true;
    return grow(k);
  }
  // The end of the text: writers store at most the reserved room from here
  // and then move the end with advance_to.
  char* pos() const noexcept { return p_; }
  void advance_to(char* p) noexcept { p_ = p; }

  [[nodiscard]] bool push(char byte) noexcept {
    if (!reserve(1)) return false;
    *p_++ = byte;
    return true;
  }
  [[nodiscard]] bool append(const void* bytes, size_t n) noexcept {
    if (!reserve(n)) return false;
    if (n != 0) std::memcpy(p_, bytes, n);
    p_ += n;
    return true;
  }

  // Bytes written so far, and a return to an earlier such count, which also
  // forgets the wide strings written since.
  size_t length() const noexcept { return static_cast<size_t>(p_ - out_.data); }
  void rewind(size_t length) noexcept {
    p_ = out_.data + length;
    if (!out_.wide.empty()) out_.wide.drop_from(length);
  }

  // Whether the text is for `dumps` (one byte per character below 0x100,
  // wider strings kept apart) rather than UTF-8 for `dumpb`.
  bool writes_str() const noexcept { return !out_.utf8; }

  // The buffer brought up to date, for code that is not inlined.
  OutputBuffer& sync() noexcept {
    out_.set_end(p_);
    return out_;
  }
  // Takes up the buffer's position again after sync() and what followed.
  void resume() noexcept {
    p_ = out_.end();
    limit_ = out_.limit();
  }

  // `write(buffer)` for code that is not inlined, between sync() and
  // resume(); returns what it returns.
  template <class Write>
  auto hand_over(Write write) noexcept {
    const auto result = write(sync());
    resume();
    return result;
  }

  // The first time, a storage held as an ASCII str moves to a Latin-1 one
  // (out of line), so that the result can be that storage, shrunk. False
  // with MemoryError set when the move fails.
  [[nodiscard]] bool note_latin1_written() noexcept {
    if (out_.latin1_written) [[likely]]
      return true;
    return hand_over([](OutputBuffer& out) { return out.start_latin1(); });
  }

 private:
  [[gnu::cold]] bool grow(size_t k) noexcept {
    sync();
    const bool ok = out_.reserve(k);
    // After a failure this still leaves a position consistent with the
    // buffer's state (which the encoder then discards).
    resume();
    return ok;
  }

  OutputBuffer& out_;
  char* p_;
  char* limit_;
};

}  // namespace tamsel
