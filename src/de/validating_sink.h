// The sink of Fragment validation: the same grammar and positions as loads(),
// nothing built. Integers are not converted (any length is accepted); floats
// are converted only to refuse those that overflow.
#pragma once

#include "de/cursor.h"
#include "de/decode_error.h"
#include "de/decoder.h"
#include "de/number_reader.h"
#include "de/string_reader.h"

namespace tamsel {

class ValidatingSink {
 public:
  struct Value {};
  struct ArrayPayload {};
  struct ObjectPayload {};
  static constexpr bool kTakesDigitsValue = false;

  Value null_value() noexcept { return {}; }
  Value true_value() noexcept { return {}; }
  Value false_value() noexcept { return {}; }

  bool read_string(InputCursor& cur, Value&, DecodeError& err) noexcept {
    return read_string_valid(cur, err);
  }
  bool read_key(InputCursor& cur, ObjectPayload&, DecodeError& err) noexcept {
    return read_string_valid(cur, err);
  }
  bool integer_value(const NumberText&, Value&, DecodeError&) noexcept { return true; }
  bool float_value(const NumberText& text, Value&, DecodeError& err) noexcept {
    double d;
    // Below 10**308 every value is finite (the largest double is about
    // 1.8e308): only texts beyond that are converted.
    if (leading_exponent(text) < 308 || parse_double(with_digits_value(text), d)) {
      return true;
    }
    err.kind = DecodeErrorKind::InvalidNumber;
    return false;
  }

  bool begin_array(ArrayPayload&, DecodeError&) noexcept { return true; }
  bool push_item(ArrayPayload&, Value) noexcept { return true; }
  bool finish_array(ArrayPayload&, Value&, DecodeError&) noexcept { return true; }
  bool begin_object(ObjectPayload&, DecodeError&) noexcept { return true; }
  bool insert_member(ObjectPayload&, Value, DecodeError&) noexcept { return true; }
  bool finish_object(ObjectPayload&, Value&, DecodeError&) noexcept { return true; }

  void release_value(Value) noexcept {}
  void release_array(ArrayPayload&) noexcept {}
  void release_object(ObjectPayload&) noexcept {}
};

static_assert(ValueSink<ValidatingSink>);

// Validates one JSON text; false with `err` filled when it is not valid.
inline bool validate_json(const uint8_t* data, size_t length, uint64_t depth_limit,
                          DecodeError& err) noexcept {
  ValidatingSink sink;
  ValidatingSink::Value result;
  return Decoder<ValidatingSink>(data, length, sink, depth_limit).run(result, err);
}

}  // namespace tamsel
