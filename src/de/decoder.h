// The decoder driver: JSON text to one value, generic over its sink.
//
// One grammar serves two sinks. `ObjectBuilderSink` makes Python objects for
// loads()/loadb(); `ValidatingSink` builds nothing and checks Fragment bytes.
// Both stop at the same byte with the same kind for every structural and number
// error. What a sink provides is the concept `ValueSink` below.
//
// The driver never recurses: open non-empty containers live on an explicit
// frame stack on the heap. Every failure comes back as a DecodeError whose
// position is the cursor position at the moment of failure; whatever the
// frames still own is released exactly once on the way out.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "de/cursor.h"
#include "de/decode_error.h"
#include "de/number_reader.h"
#include "de/wide_number.h"
#include "module/growable_array.h"
#include "simd/whitespace.h"

namespace tamsel {

// The operations through which the driver hands values to its consumer. Every
// one is noexcept; those returning bool return false on failure with `err`
// filled (push_item: false means out of memory, `err` untouched).
template <class S>
concept ValueSink =
    requires(S& sink, InputCursor& cur, const NumberText& number, typename S::Value value,
             typename S::Value& out, typename S::ArrayPayload& array,
             typename S::ObjectPayload& object, DecodeError& err) {
      // Value: a finished value; ArrayPayload, ObjectPayload: what an open array
      // or object frame holds.
      { sink.null_value() } noexcept -> std::same_as<typename S::Value>;
      { sink.true_value() } noexcept -> std::same_as<typename S::Value>;
      { sink.false_value() } noexcept -> std::same_as<typename S::Value>;
      // A string, the cursor just past its opening quote.
      { sink.read_string(cur, out, err) } noexcept -> std::same_as<bool>;
      // A key, stored in the object's payload until its value comes.
      { sink.read_key(cur, object, err) } noexcept -> std::same_as<bool>;
      // Whether the numbers it is given carry their digits' value
      // (NumberText::digits_value), which only a sink that converts them needs.
      { S::kTakesDigitsValue } -> std::convertible_to<bool>;
      { sink.integer_value(number, out, err) } noexcept -> std::same_as<bool>;
      { sink.float_value(number, out, err) } noexcept -> std::same_as<bool>;
      { sink.begin_array(array, err) } noexcept -> std::same_as<bool>;
      // Consumes `value`.
      { sink.push_item(array, value) } noexcept -> std::same_as<bool>;
      { sink.finish_array(array, out, err) } noexcept -> std::same_as<bool>;
      // The payload's key starts empty.
      { sink.begin_object(object, err) } noexcept -> std::same_as<bool>;
      // Consumes the pending key and `value`.
      { sink.insert_member(object, value, err) } noexcept -> std::same_as<bool>;
      // Consumes the object's payload.
      { sink.finish_object(object, out, err) } noexcept -> std::same_as<bool>;
      // What a failed parse still owns.
      { sink.release_value(value) } noexcept;
      { sink.release_array(array) } noexcept;
      { sink.release_object(object) } noexcept;
    };

// One open container. The validating sink's payloads are empty, so its frames
// are the kind alone, one byte each.
template <ValueSink Sink>
struct DecodeFrame {
  enum class Kind : uint8_t { Root, Array, Object };
  Kind kind;
  [[no_unique_address]] typename Sink::ArrayPayload array;
  [[no_unique_address]] typename Sink::ObjectPayload object;
};

// Compact text has no whitespace and ", " one byte of it: those cases are
// settled before the vector scan for the long runs of indented text.
inline void skip_whitespace(InputCursor& cur) noexcept {
  if (cur.remaining == 0 || !is_json_whitespace(*cur.next)) return;
  cur.advance();
  if (cur.remaining == 0 || !is_json_whitespace(*cur.next)) return;
  cur.advance(whitespace_prefix(cur.next, cur.remaining));
}

// A str's own units (de/wide_text.h): the same four characters, whole units.
template <class Unit>
inline void skip_whitespace(BasicCursor<Unit>& cur) noexcept {
  const auto blank = [](Unit u) { return u <= 0x20 && is_json_whitespace(uint8_t(u)); };
  if (cur.remaining == 0 || !blank(*cur.next)) return;
  cur.advance();
  if (cur.remaining == 0 || !blank(*cur.next)) return;
  if constexpr (std::same_as<Unit, Latin1>) {
    cur.advance(whitespace_prefix(reinterpret_cast<const uint8_t*>(cur.next), cur.remaining));
  } else {
    cur.advance(whitespace_prefix(cur.next, cur.remaining));
  }
}

// Decoder input: UTF-8 bytes (`uint8_t`), or the units of a str that is not
// ASCII (`Latin1`, `Py_UCS2`, `Py_UCS4`; see de/wide_text.h), with which only
// the building sink is used.
template <class Unit>
concept InputUnit = std::same_as<Unit, uint8_t> || std::same_as<Unit, Latin1> ||
                    std::same_as<Unit, uint16_t> || std::same_as<Unit, uint32_t>;

template <ValueSink Sink, InputUnit Unit = uint8_t>
class Decoder {
 public:
  Decoder(const Unit* data, size_t length, Sink& sink, uint64_t depth_limit) noexcept
      : cur_{data, length}, length_(length), sink_(sink), depth_limit_(depth_limit) {}

  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ~Decoder() { release_frames(); }

  // Runs the whole parse. On success `result` holds the value (for the
  // building sink a new reference); on failure `err` is filled.
  bool run(typename Sink::Value& result, DecodeError& err) noexcept;

 private:
  using Value = typename Sink::Value;
  using Frame = DecodeFrame<Sink>;
  using Kind = typename Frame::Kind;
  using Cursor = BasicCursor<Unit>;
  static constexpr bool kWide = !std::same_as<Unit, uint8_t>;

  // Pushes a frame and applies the depth limit. The length compared includes the
  // Root frame, so a limit of 1 refuses every input.
  bool push_frame(const Frame& frame, DecodeError& err) noexcept {
    if (!stack_.push(frame)) return fail_memory(err);
    return check_depth(err);
  }
  // After a frame is pushed: fails once the stack reaches the depth limit.
  bool check_depth(DecodeError& err) noexcept {
    if (depth_limit_ != 0 && stack_.size() >= depth_limit_) {
      return fail(err, DecodeErrorKind::DepthLimitExceeded);
    }
    return true;
  }

  bool fail(DecodeError& err, DecodeErrorKind kind) noexcept {
    err.kind = kind;
    return false;
  }
  [[gnu::cold]] bool fail_memory(DecodeError& err) noexcept {
    PyErr_NoMemory();
    err.take_python_error();
    return false;
  }

  // After a key: whitespace, a colon, whitespace.
  // After an array item or a member value: takes the next byte that is not
  // whitespace into `c`; the input must not end there.
  bool separator_step(Cursor& cur, Unit& c, DecodeError& err) noexcept {
    skip_whitespace(cur);
    if (cur.at_end()) return fail(err, DecodeErrorKind::UnexpectedEof);
    c = cur.peek();
    cur.advance();
    return true;
  }

  bool colon_step(Cursor& cur, DecodeError& err) noexcept {
    skip_whitespace(cur);
    if (cur.at_end() || cur.peek() != ':') return fail(err, DecodeErrorKind::ExpectedMapItem);
    cur.advance();
    skip_whitespace(cur);
    return true;
  }

  // The byte after the first letter of a literal; `rest` is what must follow it.
  template <size_t N>
  bool literal(Cursor& cur, const char (&rest)[N], const char* name, DecodeError& err) noexcept {
    constexpr size_t n = N - 1;
    cur.advance();
    bool same = cur.remaining >= n;
    if constexpr (kWide) {
      for (size_t i = 0; same && i < n; ++i) same = uint32_t(cur.next[i]) == uint8_t(rest[i]);
    } else {
      same = same && std::memcmp(cur.next, rest, n) == 0;
    }
    if (!same) {
      err.literal = name;
      return fail(err, DecodeErrorKind::ExpectedLiteral);
    }
    cur.advance(n);
    return true;
  }

  bool plain_number(Cursor& cur, PlainNumber& plain) noexcept {
    if constexpr (kWide) {
      return read_wide_plain_number(cur, plain, digits_);
    } else {
      return read_plain_number(cur, plain);
    }
  }

  bool number(Cursor& cur, NumberText& text, DecodeError& err) noexcept {
    if constexpr (kWide) {
      return scan_wide_number<Sink::kTakesDigitsValue>(cur, text, digits_, err);
    } else {
      return scan_number<Sink::kTakesDigitsValue>(cur, text, err);
    }
  }

  // Releases what the frames still own, bottom to top, and empties the stack.
  void release_frames() noexcept {
    for (size_t i = 0; i < stack_.size(); ++i) {
      Frame& frame = stack_[i];
      if (frame.kind == Kind::Array) sink_.release_array(frame.array);
      if (frame.kind == Kind::Object) sink_.release_object(frame.object);
    }
    stack_.truncate(0);
  }

  Cursor cur_;  // where the parse starts; run() keeps its own copy
  size_t length_;
  Sink& sink_;
  uint64_t depth_limit_;
  // 16 frames before any allocation.
  GrowableArray<Frame, 16> stack_;
  // The bytes of the number being read, for wide input.
  struct NoDigits {};
  [[no_unique_address]] std::conditional_t<kWide, NumberDigits, NoDigits> digits_;
};

// The main loop is a state machine over three states, written with labels:
// `parse_value` reads the value that the frame on top of the stack waits for,
// `value_ready` hands a finished value to that frame, and `failed` ends the
// parse. Pushing a frame and checking the depth happen once, when a container
// opens; after a comma the same frame simply stays on top (re-pushing it would
// repeat a depth check that cannot trip).
template <ValueSink Sink, InputUnit Unit>
[[gnu::flatten, gnu::hot]] bool Decoder<Sink, Unit>::run(Value& result, DecodeError& err) noexcept {
  // The position lives in a local for the whole parse: passed only to
  // functions inlined here, it stays in registers across the calls into the
  // interpreter, where a member would be stored before and loaded after
  // each of them.
  Cursor cur = cur_;
  Value value{};
  NumberText number;

  skip_whitespace(cur);
  if (!push_frame(Frame{Kind::Root, {}, {}}, err)) goto failed;

parse_value:
  if (cur.at_end()) {
    fail(err, DecodeErrorKind::UnexpectedEof);
    goto failed;
  }
  switch (cur.peek()) {
    case '"':
      cur.advance();
      if (!sink_.read_string(cur, value, err)) goto failed;
      goto value_ready;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      if constexpr (Sink::kTakesDigitsValue) {
        PlainNumber plain;
        if (this->plain_number(cur, plain)) {
          if (!sink_.plain_value(plain, value, err)) goto failed;
          goto value_ready;
        }
      }
      if (!this->number(cur, number, err)) goto failed;
      if (number.is_float ? !sink_.float_value(number, value, err)
                          : !sink_.integer_value(number, value, err)) {
        goto failed;
      }
      goto value_ready;
    case 'n':
      if (!literal(cur, "ull", "null", err)) goto failed;
      value = sink_.null_value();
      goto value_ready;
    case 't':
      if (!literal(cur, "rue", "true", err)) goto failed;
      value = sink_.true_value();
      goto value_ready;
    case 'f':
      if (!literal(cur, "alse", "false", err)) goto failed;
      value = sink_.false_value();
      goto value_ready;
    case '[': {
      cur.advance();
      skip_whitespace(cur);
      if (cur.at_end()) {
        fail(err, DecodeErrorKind::UnexpectedEof);
        goto failed;
      }
      typename Sink::ArrayPayload items{};
      if (!sink_.begin_array(items, err)) goto failed;
      if (cur.peek() == ']') {
        // An empty array pushes no frame and never counts towards the depth.
        cur.advance();
        if (!sink_.finish_array(items, value, err)) goto failed;
        goto value_ready;
      }
      // From here the frame owns the array's payload.
      if (!stack_.push(Frame{Kind::Array, items, {}})) {
        sink_.release_array(items);
        fail_memory(err);
        goto failed;
      }
      if (!check_depth(err)) goto failed;
      goto parse_value;
    }
    case '{': {
      cur.advance();
      typename Sink::ObjectPayload object{};
      if (!sink_.begin_object(object, err)) goto failed;
      skip_whitespace(cur);
      if (cur.at_end()) {
        sink_.release_object(object);
        fail(err, DecodeErrorKind::UnexpectedEof);
        goto failed;
      }
      Unit c = cur.peek();
      cur.advance();
      if (c == '}') {
        if (!sink_.finish_object(object, value, err)) goto failed;
        goto value_ready;
      }
      if (c != '"') {
        sink_.release_object(object);
        fail(err, DecodeErrorKind::ExpectedMapItem);
        goto failed;
      }
      // From here the frame owns the object and its pending key.
      if (!stack_.push(Frame{Kind::Object, {}, object})) {
        sink_.release_object(object);
        fail_memory(err);
        goto failed;
      }
      if (!sink_.read_key(cur, stack_.back().object, err)) goto failed;
      if (!colon_step(cur, err)) goto failed;
      if (!check_depth(err)) goto failed;
      goto parse_value;
    }
    default:
      fail(err, DecodeErrorKind::ExpectedValue);
      goto failed;
  }

value_ready:
  {
    Frame& top = stack_.back();
    switch (top.kind) {
      case Kind::Array: {
        if (!sink_.push_item(top.array, value)) {
          fail_memory(err);
          goto failed;
        }
        Unit c;
        if (!separator_step(cur, c, err)) goto failed;
        if (c == ',') {
          skip_whitespace(cur);
          goto parse_value;
        }
        if (c == ']') {
          typename Sink::ArrayPayload items = top.array;
          stack_.pop();  // finish_array takes the items over
          if (!sink_.finish_array(items, value, err)) goto failed;
          goto value_ready;
        }
        fail(err, DecodeErrorKind::ExpectedListItem);
        goto failed;
      }
      case Kind::Object: {
        // The frame's hold on the key and the value ends here, whatever happens.
        if (!sink_.insert_member(top.object, value, err)) goto failed;
        Unit c;
        if (!separator_step(cur, c, err)) goto failed;
        if (c == ',') {
          skip_whitespace(cur);
          if (cur.at_end() || cur.peek() != '"') {
            fail(err, DecodeErrorKind::ExpectedMapItem);
            goto failed;
          }
          cur.advance();
          if (!sink_.read_key(cur, top.object, err)) goto failed;
          if (!colon_step(cur, err)) goto failed;
          goto parse_value;
        }
        if (c == '}') {
          typename Sink::ObjectPayload object = top.object;
          stack_.pop();  // finish_object takes the object over
          if (!sink_.finish_object(object, value, err)) goto failed;
          goto value_ready;
        }
        fail(err, DecodeErrorKind::ExpectedMapItem);
        goto failed;
      }
      case Kind::Root:
        skip_whitespace(cur);
        if (!cur.at_end()) {
          sink_.release_value(value);
          fail(err, DecodeErrorKind::ExpectedEof);
          goto failed;
        }
        stack_.pop();
        result = value;
        return true;
    }
  }

failed:
  err.position = length_ - cur.remaining;
  release_frames();
  return false;
}

}  // namespace tamsel
