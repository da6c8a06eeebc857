"""Generated documents decode exactly as the standard library decodes them:
same structure, same strings, same integers, floats bit for bit; and the
building and validating flavours fail alike on generated string text."""

import decimal
import json
import math
import struct
import sys

import pytest
from hypothesis import HealthCheck, example, given, settings
from hypothesis import strategies as st

import tamsel
from support import location_error

SETTINGS = settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])


def same(a, b):
    """Equal values of equal types; floats compared by their bits."""
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        return struct.pack("<d", a) == struct.pack("<d", b)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    return a == b


def check(text):
    expected = json.loads(text)
    assert same(tamsel.loads(text), expected)
    assert same(tamsel.loadb(text.encode()), expected)
    tamsel.Fragment(text.encode(), validate=True)


# Number texts in the full grammar: sign, integer part with or without a
# leading zero, optional fraction and exponent of any length.
digits = st.text("0123456789", min_size=1, max_size=30)
number_texts = st.builds(
    lambda sign, lead, fraction, exponent: sign + lead + fraction + exponent,
    st.sampled_from(["", "-"]),
    st.one_of(st.just("0"), st.builds(lambda a, b: a + b, st.sampled_from("123456789"), st.text("0123456789", max_size=25))),
    st.one_of(st.just(""), digits.map(lambda d: "." + d)),
    st.one_of(
        st.just(""),
        st.builds(
            lambda e, s, d: e + s + d,
            st.sampled_from("eE"),
            st.sampled_from(["", "+", "-"]),
            st.one_of(st.integers(0, 400).map(str), st.text("0123456789", min_size=1, max_size=5)),
        ),
    ),
)


@st.composite
def json_strings(draw):
    """A JSON string literal whose characters are written raw or escaped at random."""
    text = draw(st.text(max_size=20))
    out = ['"']
    for ch in text:
        code = ord(ch)
        how = draw(st.integers(0, 3))
        if ch in '"\\' or code < 0x20 or how == 0:
            if code > 0xFFFF:
                high, low = divmod(code - 0x10000, 0x400)
                units = [0xD800 + high, 0xDC00 + low]
            else:
                units = [code]
            for unit in units:
                escape = f"\\u{unit:04x}"
                out.append(escape.upper().replace("\\U", "\\u") if draw(st.booleans()) else escape)
        elif how == 1 and ch in "/\b\f\n\r\t":
            out.append("\\" + "/bfnrt"["/\b\f\n\r\t".index(ch)])
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


whitespace = st.text(" \t\n\r", max_size=2)
scalars = st.one_of(
    st.sampled_from(["null", "true", "false"]),
    number_texts,
    json_strings(),
    st.floats(allow_nan=False, allow_infinity=False).map(repr),
    st.integers().map(str),
)


def _containers(children):
    def pad(x):
        return st.builds(lambda a, v, b: a + v + b, whitespace, x, whitespace)

    arrays = st.lists(pad(children), max_size=5).map(lambda items: "[" + ",".join(items) + "]")
    members = st.lists(st.tuples(pad(json_strings()), pad(children)), max_size=5)
    objects = members.map(lambda ms: "{" + ",".join(k + ":" + v for k, v in ms) + "}")
    return st.one_of(arrays, objects)


documents = st.recursive(scalars, _containers, max_leaves=20)


def overflows(text):
    """Whether a document holds a number beyond the double range (json reads it
    as infinity), even where a later duplicate key drops it."""
    found = []

    def parse_float(number):
        value = float(number)
        found.append(math.isinf(value))
        return value

    json.loads(text, parse_float=parse_float)
    return any(found)


@SETTINGS
@given(whitespace, documents, whitespace)
def test_documents(before, document, after):
    text = before + document + after
    if overflows(text):
        assert location_error(tamsel.loads, text)[0] == "invalid number"
        assert location_error(tamsel.Fragment, text.encode())[0] == "invalid number"
    else:
        check(text)


@SETTINGS
@given(number_texts)
@example("1e400")
@example("-0.0")
@example("-1e-400")
def test_numbers(text):
    if overflows(text):
        for parse in (tamsel.loads, tamsel.loadb, tamsel.Fragment):
            data = text if parse is tamsel.loads else text.encode()
            assert location_error(parse, data) == ("invalid number", len(text))
    else:
        check(text)


@SETTINGS
@given(st.floats(allow_nan=False, allow_infinity=False))
def test_shortest_and_long_forms_of_every_double(x):
    # The shortest text, and the exact decimal expansion (up to 767 significant
    # digits for subnormals), both give the double back.
    check(repr(x))
    exact = format(decimal.Decimal(x), "f") if x != 0 else repr(x)
    if "." not in exact and "e" not in exact:
        exact += ".0"
    check(exact)
    check(f"{x:.17e}")
    check(f"{x:.25e}")


@SETTINGS
@given(
    st.floats(min_value=0.0, max_value=sys.float_info.max, allow_nan=False, allow_infinity=False),
    st.sampled_from([-1, 0, 1]),
    st.sampled_from(["", "-"]),
)
@example(1.0, 0, "")  # ties to even: down
@example(float.fromhex("0x1.0000000000001p0"), 0, "")  # ties to even: up
@example(0.0, 0, "")  # half the smallest subnormal: rounds to zero
@example(0.0, 1, "-")
@example(sys.float_info.min, -1, "")  # across the subnormal boundary
@example(sys.float_info.max, -1, "")  # just below the overflow threshold
@example(sys.float_info.max, 0, "")  # the threshold itself rounds to infinity
def test_halfway_cases(x, nudge, sign):
    """The exact midpoint between a double and the next one up, written out in
    full (hundreds of digits near the subnormals), and the same midpoint moved
    by a unit far below its last digit: ties to even, otherwise nearest."""
    with decimal.localcontext() as ctx:
        ctx.prec = 2000
        low = decimal.Decimal(x)
        high = decimal.Decimal(math.nextafter(x, math.inf)) if x != sys.float_info.max else decimal.Decimal(2) ** 1024
        mid = (low + high) / 2
        mid += nudge * decimal.Decimal(10) ** (mid.adjusted() - 800)
        text = sign + format(mid, "e")
    if math.isinf(float(text)):
        assert location_error(tamsel.loads, text) == ("invalid number", len(text))
        assert location_error(tamsel.Fragment, text.encode()) == ("invalid number", len(text))
    else:
        check(text)


@settings(max_examples=25, deadline=None)
@given(st.integers(min_value=1, max_value=12_000), st.sampled_from(["", "-"]), st.sampled_from("123456789"))
@example(4300, "", "9")
@example(4301, "-", "1")
def test_integers_of_any_length(length, sign, lead):
    text = sign + lead + "7" * (length - 1)
    if length > sys.get_int_max_str_digits():
        # Both refuse through the interpreter's own digit limit.
        with pytest.raises(ValueError):
            json.loads(text)
        message, position = location_error(tamsel.loads, text)
        assert "integer string conversion" in message
        assert position == len(text)
        tamsel.Fragment(text.encode(), validate=True)
    else:
        check(text)
        check(f"[{text},{text}]")


def outcome(parse, data):
    """(value or None, message, position) of one parse; UnicodeDecodeError is
    the building flavour's form of invalid UTF-8."""
    try:
        return parse(data), None, None
    except ValueError as error:
        notes = [n for n in getattr(error, "__notes__", []) if n.startswith("at input location ")]
        assert len(notes) == 1
        message = "invalid UTF-8 encoding" if isinstance(error, UnicodeDecodeError) else str(error)
        return None, message, int(notes[0].rsplit(" ", 1)[1])


# Pieces of string text: plain and escaped characters, the pieces of valid and
# invalid UTF-8, and now and then a bad escape, a control byte or a string end.
string_pieces = st.sampled_from(
    [b"a", b"0", b"d", b"\x7f", "\u00e9".encode(), "\u20ac".encode(), "\U0001f600".encode(),
     b"\\n", b"\\/", b"\\u00e9", b"\\u20AC", b"\\ud83d\\ude00",
     b"\xc3", b"\xa9", b"\xed\xa0\x80", b"\xf0\x9f", b"\x80", b"\xff", b"\xc0\x80",
     b"\\", b"\\x", b"\\u12", b"\\ud83d", b"\\ude00", b"\n", b'"]', b'","']
)
string_bytes = st.lists(string_pieces, max_size=12).map(lambda parts: b'["' + b"".join(parts) + b'"]')


@SETTINGS
@given(string_bytes)
@example(b'["\xc3\\u00a9"]')
@example(b'["\xff\\x"]')
def test_building_and_validating_flavours_agree(data):
    built, message, position = outcome(tamsel.loadb, data)
    assert outcome(lambda d: tamsel.Fragment(d, validate=True), data)[1:] == (message, position)
    if message is None:
        assert same(built, json.loads(data))
