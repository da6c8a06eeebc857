"""Bad input at scale: very long inputs, a million nested containers without
depth_limit, strings with millions of escapes, integers of a million digits.
Nothing may crash, failures are clean ValueErrors at the right place, and the
memory a call takes (traced with tracemalloc, which sees the module's PyMem
buffers and every object) stays proportional to the input.

Sizes scale with TAMSEL_SCALE (default 1: a few seconds each; 8 gives inputs of
hundreds of megabytes):  TAMSEL_SCALE=8 tools/python 3.14 -m pytest tests/test_scale.py
Under the sanitizer variant the sizes are a quarter.
"""

import gc
import os
import random
import sys
import tracemalloc

import pytest

import tamsel

SCALE = float(os.environ.get("TAMSEL_SCALE", "1"))
SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")
FACTOR = SCALE / (4 if SANITIZED else 1)

BIG = int(32_000_000 * FACTOR)  # bytes of one long string
ITEMS = int(2_000_000 * FACTOR)  # items of one flat array
DEEP = 1_000_000  # nesting: a million, whatever the scale
ESCAPES = int(1_000_000 * FACTOR)
DIGITS = 1_000_000  # the interpreter's digit limit applies
CONVERTED_DIGITS = int(100_000 * FACTOR)  # converted with the limit lifted


def location(exc):
    notes = [n for n in getattr(exc, "__notes__", []) if n.startswith("at input location ")]
    assert len(notes) == 1, getattr(exc, "__notes__", None)
    return int(notes[0].rsplit(" ", 1)[1])


def fails(call, *args, message=None, exc_type=ValueError, **kwargs):
    with pytest.raises(exc_type) as info:
        call(*args, **kwargs)
    if message is not None:
        assert str(info.value) == message
    return location(info.value)


class Peak:
    """Peak of traced memory during the block, beyond what was traced before."""

    def __enter__(self):
        gc.collect()
        tracemalloc.start()
        self.base = tracemalloc.get_traced_memory()[0]
        return self

    def __exit__(self, *exc):
        self.peak = tracemalloc.get_traced_memory()[1] - self.base
        tracemalloc.stop()
        return False


# --- long inputs ---------------------------------------------------------------


def test_long_string():
    data = b'"' + b"a" * BIG + b'"'
    with Peak() as m:
        value = tamsel.loadb(data)
    assert len(value) == BIG
    assert m.peak <= BIG * 1.05 + 1_000_000  # the str itself, nothing more
    with Peak() as m:
        tamsel.Fragment(data)
    assert m.peak <= 1_000_000  # validation copies nothing
    with Peak() as m:
        out = tamsel.dumpb(value)
    assert out == data
    assert m.peak <= BIG * 4 + 1_000_000  # the growing buffer and the result
    del value, out
    text = data.decode()
    assert len(tamsel.loads(text)) == BIG


def test_long_non_ascii_string():
    n = BIG // 4
    text = '"' + "\u00e9\u20ac\U0001f600" * n + '"'
    with Peak() as m:
        value = tamsel.loads(text)
    assert len(value) == 3 * n
    data = text.encode()
    # The str's UTF-8 form made on first use (1x) and the interpreter's own
    # decoding: 3.13 widens its buffer from one byte per input byte to two and
    # then four (6x at the peak, freed after); 3.14 needs far less.
    assert m.peak <= len(data) * 8
    assert tamsel.loadb(data) == value
    tamsel.Fragment(data)
    assert tamsel.dumps(value) == text


def test_long_flat_array():
    data = b"[" + b"1," * ITEMS + b"1]"
    with Peak() as m:
        value = tamsel.loadb(data)
    assert len(value) == ITEMS + 1
    assert m.peak <= 16 * len(data)
    tamsel.Fragment(data)
    assert tamsel.dumpb(value) == data


def test_long_unterminated_inputs():
    data = b'"' + b"x" * BIG
    for call in (tamsel.loadb, tamsel.Fragment):
        assert fails(call, data, message="unexpected EOF") == len(data)
    data = b"[" + b"0," * (ITEMS // 2)
    for call in (tamsel.loadb, tamsel.Fragment):
        assert fails(call, data, message="unexpected EOF") == len(data)


def test_random_garbage():
    rng = random.Random(7)
    data = rng.randbytes(BIG // 8)
    for call in (tamsel.loadb, tamsel.Fragment):
        with pytest.raises(ValueError):
            call(data)
    # A valid document with garbage after it fails at the first garbage byte.
    doc = b"[" + b'{"a":[1,2.5,"x",null]},' * (ITEMS // 20) + b"0]"
    for call in (tamsel.loadb, tamsel.Fragment):
        assert fails(call, doc + b"\x00" + data, message="expected EOF") == len(doc)


# --- nesting ---------------------------------------------------------------------


def depth_of_nested_lists(value):
    depth = 0
    while isinstance(value, list) and value:
        value = value[0]
        depth += 1
    return depth


def test_million_nested_arrays():
    text = "[" * DEEP + "]" * DEEP
    with Peak() as m:
        value = tamsel.loads(text)
    assert depth_of_nested_lists(value) == DEEP - 1  # the innermost is empty
    assert m.peak <= 200 * len(text)
    assert tamsel.dumps(value) == text
    del value
    data = text.encode()
    tamsel.Fragment(data)
    assert tamsel.loadb(data, depth_limit=DEEP + 1) is not None
    assert fails(tamsel.loadb, data, depth_limit=DEEP, message="depth limit exceeded") == DEEP - 1


def test_million_nested_objects():
    text = '{"a":' * DEEP + "1" + "}" * DEEP
    with Peak() as m:
        value = tamsel.loads(text)
    assert m.peak <= 200 * len(text)
    depth = 0
    while isinstance(value, dict):
        value = value["a"]
        depth += 1
    assert depth == DEEP and value == 1
    tamsel.Fragment(text.encode())


def test_million_nested_failures():
    # Everything open is released on the way out (tools/leaks checks the counts).
    for data in (
        b"[" * DEEP,
        b"[" * DEEP + b"1" + b"]" * (DEEP - 1),
        b'{"a":' * DEEP,
        b"[" * DEEP + b"x",
        b'[{"a":' * (DEEP // 2) + b"1e400",
    ):
        for call in (tamsel.loadb, tamsel.Fragment):
            with pytest.raises(ValueError):
                call(data)
    assert fails(tamsel.loadb, b"[" * DEEP, message="unexpected EOF") == DEEP
    assert fails(tamsel.Fragment, b"[" * DEEP + b"x", message="expected a JSON value") == DEEP


def test_deeply_nested_value_is_encoded():
    value = []
    inner = value
    for _ in range(DEEP):
        inner.append([])
        inner = inner[0]
    assert tamsel.dumps(value) == "[" * (DEEP + 1) + "]" * (DEEP + 1)
    assert tamsel.dumps(value, check_circular=False) == "[" * (DEEP + 1) + "]" * (DEEP + 1)


# --- escapes ---------------------------------------------------------------------


@pytest.mark.parametrize(
    "escape, char",
    [("\\n", "\n"), ('\\"', '"'), ("\\u00e9", "\u00e9"), ("\\u20ac", "\u20ac"), ("\\ud83d\\ude00", "\U0001f600")],
    ids=["newline", "quote", "u00e9", "u20ac", "pair"],
)
def test_million_escapes(escape, char):
    text = '"' + escape * ESCAPES + '"'
    with Peak() as m:
        value = tamsel.loads(text)
    assert value == char * ESCAPES
    assert m.peak <= 4 * len(text) + 1_000_000
    tamsel.Fragment(text.encode())
    # The same string with a bad escape at its very end.
    bad = '"' + escape * ESCAPES + '\\x"'
    for call, arg in ((tamsel.loads, bad), (tamsel.Fragment, bad.encode())):
        assert fails(call, arg, message="invalid string escape sequence") == len(bad) - 1


def test_escapes_after_a_long_plain_run():
    text = '"' + "p" * BIG + "\\n" * 10 + '"'
    value = tamsel.loads(text)
    assert len(value) == BIG + 10
    assert tamsel.loads(tamsel.dumps(value)) == value


# --- integers ----------------------------------------------------------------------


def test_million_digit_integer_hits_the_interpreter_limit():
    digits = "7" * DIGITS
    for text in (digits, "-" + digits, "[" + digits + "]"):
        with pytest.raises(ValueError) as info:
            tamsel.loads(text)
        assert "limit" in str(info.value)
        assert location(info.value) == len(text) - text.endswith("]")
        tamsel.Fragment(text.encode())  # integers are not converted there


def test_huge_integer_with_the_limit_lifted():
    old = sys.get_int_max_str_digits()
    sys.set_int_max_str_digits(0)
    try:
        digits = "9" * CONVERTED_DIGITS
        for text in (digits, "-" + digits):
            value = tamsel.loads(text)
            assert value == int(text)
            assert tamsel.dumps(value) == text
            assert tamsel.dumps({value: 1}) == '{"' + text + '":1}'
    finally:
        sys.set_int_max_str_digits(old)
    big = 10**5000
    with pytest.raises(ValueError):
        tamsel.dumps(big)
    with pytest.raises(ValueError):
        tamsel.dumps({big: 1})
