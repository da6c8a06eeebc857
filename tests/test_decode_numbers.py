"""Reading numbers: integers of any size, correctly rounded floats, and the kind
and byte position of every failure, in the building and validating flavours."""

import math
import random
import struct
import sys

import pytest

from support import location_error
from tamsel import Fragment, loadb, loads


def validate(text):
    return Fragment(text.encode(), validate=True)


PARSERS = [
    pytest.param(loads, id="loads-str"),
    pytest.param(lambda text: loadb(text.encode()), id="loadb-bytes"),
    pytest.param(validate, id="fragment"),
]


def bits(x):
    return struct.pack("<d", x)


@pytest.mark.parametrize(
    ("text", "value"),
    [
        ("0", 0),
        ("-0", 0),
        ("7", 7),
        ("-7", -7),
        ("12345678", 12345678),  # one word of eight digits
        ("-123456789", -123456789),
        ("1234567890123456", 1234567890123456),
        ("-123456789012345", -123456789012345),
        ("12345678901234567", 12345678901234567),
        ("-1234567890123456", -1234567890123456),
        ("9999999999999999999", 10**19 - 1),  # 19 digits: the last without checks
        ("-9999999999999999999", -(10**19 - 1)),  # beyond a signed word
        ("10000000000000000000", 10**19),  # 20 digits: checked
        ("9223372036854775807", 2**63 - 1),
        ("9223372036854775808", 2**63),
        ("18446744073709551615", 2**64 - 1),
        ("18446744073709551616", 2**64),
        ("99999999999999999999", 10**20 - 1),
        ("-9223372036854775808", -(2**63)),
        ("-9223372036854775809", -(2**63) - 1),
        ("-18446744073709551616", -(2**64)),
        ("123456789012345678901234567890", 123456789012345678901234567890),
        ("-" + "9" * 300, -(10**300 - 1)),
    ],
)
def test_integers(text, value):
    padded = loadb(f"[{text}{' ' * 40}]".encode())[0]  # the word-at-a-time reading
    for result in (loads(text), loadb(text.encode()), loads(f"[{text}]")[0], padded):
        assert type(result) is int
        assert result == value
    validate(text)


@pytest.mark.parametrize(
    ("text", "value"),
    [
        ("0.0", 0.0),
        ("-0.0", -0.0),
        ("-0e5", -0.0),
        ("1E0", 1.0),
        ("1e0", 1.0),
        ("1.5", 1.5),
        ("-2.5E-3", -0.0025),
        ("1e+2", 100.0),
        ("0.1", 0.1),
        ("1e-400", 0.0),
        ("-1e-400", -0.0),
        ("0e999999999999999999999", 0.0),
        ("1e-99999999999999999999", 0.0),
        ("-0.000001e-99999999999999999999", -0.0),
        ("1.7976931348623157e308", sys.float_info.max),
        ("-1.7976931348623157e308", -sys.float_info.max),
        ("1.7976931348623158e308", sys.float_info.max),  # rounds down to the largest
        ("2.2250738585072014e-308", sys.float_info.min),
        ("2.2250738585072011e-308", float.fromhex("0x0.fffffffffffffp-1022")),
        ("4.9406564584124654e-324", 5e-324),
        ("2.4703282292062327e-324", 0.0),  # below half the smallest subnormal
        ("2.4703282292062328e-324", 5e-324),  # above it
        ("9007199254740993", 9007199254740993),  # an int: no rounding
        ("9007199254740993.0", 9007199254740992.0),  # halfway: ties to even
        ("9007199254740995.0", 9007199254740996.0),
        ("9007199254740993.0000000000000000000001", 9007199254740994.0),
        ("0." + "0" * 400 + "1e400", 0.1),
        ("1" + "0" * 400 + "e-400", 1.0),
        ("0.1" + "0" * 1000 + "1", 0.1),
    ],
)
def test_floats(text, value):
    padded = loadb(f"[{text}{' ' * 40}]".encode())[0]  # the word-at-a-time reading
    for result in (loads(text), loadb(text.encode()), loads(f"[{text}]")[0], padded):
        assert type(result) is type(value)
        assert bits(result) == bits(value) if isinstance(value, float) else result == value
    validate(text)


@pytest.mark.parametrize("parse", PARSERS)
@pytest.mark.parametrize(
    ("text", "message", "position"),
    [
        ("-", "unexpected EOF", 1),
        ("-a", "expected a decimal digit", 2),
        ("--1", "expected a decimal digit", 2),
        ("-.5", "expected a decimal digit", 2),
        ("- 1", "expected a decimal digit", 2),
        ("1.", "unexpected EOF", 2),
        ("1.x", "expected a decimal digit", 3),
        ("1.e5", "expected a decimal digit", 3),
        ("1.]", "expected a decimal digit", 3),
        ("1e", "unexpected EOF", 2),
        ("1E", "unexpected EOF", 2),
        ("1e+", "unexpected EOF", 3),
        ("1e-", "unexpected EOF", 3),
        ("1ex", "expected a decimal digit", 3),
        ("1e+x", "expected a decimal digit", 4),
        ("1e--1", "expected a decimal digit", 4),
        ("1.5e", "unexpected EOF", 4),
        ("[1.5e ]", "expected a decimal digit", 6),
        ("1e400", "invalid number", 5),
        ("-1e400", "invalid number", 6),
        ("[1e400]", "invalid number", 6),
        ("1.7976931348623159e308", "invalid number", 22),
        ("[0.0001e313, 1]", "invalid number", 11),
        ("1" * 400 + ".0", "invalid number", 402),
        # Rejected by the driver, not the number reader.
        ("01", "expected EOF", 1),
        ("-01", "expected EOF", 2),
        ("[01]", "expected list item", 3),
        ("1.0.0", "expected EOF", 3),
        ("0x10", "expected EOF", 1),
        ("+1", "expected a JSON value", 0),
        (".5", "expected a JSON value", 0),
        ("-Infinity", "expected a decimal digit", 2),
        ("NaN", "expected a JSON value", 0),
    ],
)
def test_failures(parse, text, message, position):
    assert location_error(parse, text) == (message, position)


# Integers, and floats with a fraction and no exponent, are read a word at a
# time where the input goes on for 56 bytes; these sit on the edges of that
# reading (7, 8, 16, 17, 19 and 20 digits in a part, 19 and 20 digits in all,
# what follows the digits, the most negative word), among random ones.
PLAIN_NUMBERS = [
    "1234567.5",
    "-12345678.5",
    "1234567812345678.5",
    "12345678123456781.5",
    "0.123456789012345",
    "0.1234567890123456",
    "0.12345678901234567",
    "1234.567890123456789",
    "12345.678901234567891",
    "0.000000000000000001",
    "9007199254740993.0",
    "-0.0",
    "0.5e3",
    "2.5E-3",
    "7.00000000000000",
    "0",
    "-0",
    "1234567",
    "-12345678",
    "1234567812345678",
    "-12345678123456781",
    "9999999999999999999",
    "10000000000000000000",
    "-9223372036854775808",
    "-9223372036854775809",
    "-9999999999999999999",
    "5e3",
    "5E-3",
]


def plain_number_texts(count, seed):
    rng = random.Random(seed)
    for _ in range(count):
        integer = str(rng.randrange(10 ** rng.randint(0, 21)))
        fraction = "".join(rng.choice("0123456789") for _ in range(rng.randint(0, 17)))
        yield rng.choice(["", "-"]) + integer + ("." + fraction if fraction else "")


def test_plain_numbers_read_as_float_and_int_read_them():
    texts = PLAIN_NUMBERS + list(plain_number_texts(5000, 15))
    document = "[" + ",".join(texts) + "]" + " " * 40
    for result, text in zip(loadb(document.encode()), texts, strict=True):
        if "." in text or "e" in text.lower():
            assert bits(result) == bits(float(text)), text
        else:
            assert type(result) is int and result == int(text), text


@pytest.mark.parametrize(
    "text", ["01.5", "-01.5", "07", "-00", "1.", "1.x", "-.5", "1.5.3", "1.e5", "1.5e", "1.5e+", "1e"]
)
def test_plain_number_failures_as_short_input_fails(text):
    padded = f"[{text}{' ' * 40}]".encode()
    assert location_error(loadb, padded) == location_error(loadb, f"[{text}]".encode())


@pytest.mark.parametrize("parse", PARSERS)
def test_positions_count_utf8_bytes(parse):
    assert location_error(parse, '["\u00e9\u20ac", 1e400]') == ("invalid number", 15)
    assert location_error(parse, '{"\U0001f600": -x}') == ("expected a decimal digit", 11)


def test_integer_beyond_the_interpreter_digit_limit():
    limit = sys.get_int_max_str_digits()
    text = "1" * (limit + 1)
    # The interpreter refuses the conversion: its ValueError, located just past
    # the number.
    message, position = location_error(loads, f"[0, -{text}]")
    assert "integer string conversion" in message
    assert position == len(text) + 5
    # Validation converts no integer: any length passes.
    validate("1" * 10_000)
    validate(f"[-{'9' * 10_000}, 1]")
    # With the limit lifted the same text converts exactly.
    sys.set_int_max_str_digits(0)
    try:
        assert loads(f"[0, -{text}]") == [0, -int(text)]
    finally:
        sys.set_int_max_str_digits(limit)


def test_copysign_of_zero_results():
    assert math.copysign(1.0, loads("-0.0")) == -1.0
    assert math.copysign(1.0, loads("0.0")) == 1.0
    assert math.copysign(1.0, loads("[-1e-400]")[0]) == -1.0
