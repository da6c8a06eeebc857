"""Reading strings: escapes, surrogate pairs, control bytes, UTF-8, and the kind
and byte position of every failure, in the building and validating flavours."""

import sys

import pytest

from support import location_error
from tamsel import Fragment, loadb, loads


def validate(data):
    return Fragment(data, validate=True)


# Flavours that take bytes. `loads` with a str is added where the input is text.
BYTE_PARSERS = [
    pytest.param(loadb, id="loadb"),
    pytest.param(validate, id="fragment"),
]


@pytest.mark.parametrize(
    ("data", "value"),
    [
        (b'""', ""),
        (b'"abc"', "abc"),
        (b'"\\/"', "/"),
        (b'"\\"\\\\\\/\\b\\f\\n\\r\\t"', '"\\/\b\f\n\r\t'),
        (b'"\\u00e9"', "\u00e9"),
        (b'"\\u00E9"', "\u00e9"),
        (b'"\\u0041\\u07ff\\u0800\\uffff"', "A\u07ff\u0800\uffff"),
        (b'"\\u0000"', "\x00"),
        (b'"\\ud83d\\ude00"', "\U0001f600"),
        (b'"\\uD800\\uDC00\\uDBFF\\uDFFF"', "\U00010000\U0010ffff"),
        (b'"\x7f"', "\x7f"),
        ("\"\u00e9\u20ac\U0001f600\"".encode(), "\u00e9\u20ac\U0001f600"),
        # Raw text before, between and after escapes.
        ("\"\u00e9\\n\u20ac\\u0041\U0010ffff\\t\"".encode(), "\u00e9\n\u20acA\U0010ffff\t"),
        # Latin-1 text through an escape and raw: the same compact str either way.
        (b'"\\u00ff\\u0080abc"', "\u00ff\u0080abc"),
        ("\"\u00ff\u0080abc\"".encode(), "\u00ff\u0080abc"),
    ],
)
def test_values(data, value):
    for result in (loadb(data), loads(data.decode())):
        assert type(result) is str
        assert result == value
        # Same storage width as the interpreter's own str for this text.
        assert sys.getsizeof(result) == sys.getsizeof(value)
    validate(data)


@pytest.mark.parametrize("length", [0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64, 1000])
def test_lengths_around_block_sizes(length):
    plain = "".join(chr(ord("a") + i % 26) for i in range(length))
    assert loads(f'"{plain}"') == plain
    assert loads(f'["{plain}","{plain}"]') == [plain, plain]
    # One escape near the end: the text before it is copied, the rest appended.
    assert loads(f'"{plain}\\u20ac{plain}\\n"') == f"{plain}\u20ac{plain}\n"
    assert loads(f'{{"{plain}":"{plain}\\""}}') == {plain: plain + '"'}
    # A control byte at the end of the plain run, before and after an escape.
    assert location_error(loads, f'"{plain}\x1f"') == ("unescaped control character in string", length + 1)
    assert location_error(loads, f'"\\t{plain}\x1f"') == ("unescaped control character in string", length + 4)
    assert location_error(loads, f'"{plain}') == ("unexpected EOF", length + 1)


def test_non_ascii_keys_and_values():
    assert loads('{"\u00e9":"\u20ac","\\u00e9":1}') == {"\u00e9": 1}
    assert loadb('{"k\\ud83d\\ude00":["\U0001f600"]}'.encode()) == {"k\U0001f600": ["\U0001f600"]}


def test_keys_are_new_str_objects():
    first, second = loads('[{"key":1},{"key":2}]')
    (a,) = first
    (b,) = second
    assert a == b == "key"
    assert a is not b


@pytest.mark.parametrize("parse", BYTE_PARSERS)
@pytest.mark.parametrize(
    ("data", "message", "position"),
    [
        # Input ends inside the string.
        (b'"', "unexpected EOF", 1),
        (b'"abc', "unexpected EOF", 4),
        (b'"\\nabc', "unexpected EOF", 6),
        (b'"a\\', "unexpected EOF", 3),
        (b'"\\', "unexpected EOF", 2),
        # Fewer than 4 bytes after `u`: just past the `u`, not the end.
        (b'"\\u12', "unexpected EOF", 3),
        (b'"\\u', "unexpected EOF", 3),
        (b'"\\ud83d\\u12', "unexpected EOF", 9),
        # Escape letters and hex digits.
        (b'"\\x"', "invalid string escape sequence", 3),
        (b'"\\U0041"', "invalid string escape sequence", 3),
        (b'"\\\'"', "invalid string escape sequence", 3),
        (b'"\\\n"', "invalid string escape sequence", 3),
        (b'"\\u+041"', "invalid string escape sequence", 7),
        (b'"\\u00g0"', "invalid string escape sequence", 7),
        (b'"\\u12"]', "invalid string escape sequence", 7),
        # Surrogates: never replaced, always refused.
        (b'"\\ude00"', "invalid string escape sequence", 7),
        (b'"\\ud83d"', "invalid string escape sequence", 7),
        (b'"\\ud83d', "invalid string escape sequence", 7),
        (b'"\\ud83dx"', "invalid string escape sequence", 7),
        (b'"\\ud83d\\n"', "invalid string escape sequence", 7),
        (b'"\\ud83d\\u0041"', "invalid string escape sequence", 13),
        (b'"\\ud83d\\ud83d"', "invalid string escape sequence", 13),
        (b'"\\ud83d\\uzzzz"', "invalid string escape sequence", 13),
        # The 4 bytes after `u`, taken on their own, are not UTF-8.
        (b'"\\u000\xc3\xa9"', "invalid UTF-8 encoding", 3),
        (b'"\\ud83d\\u000\xc3\xa9"', "invalid UTF-8 encoding", 9),
        # ... or are, and just not hex digits.
        (b'"\\u00\xc3\xa9"', "invalid string escape sequence", 7),
        # Control bytes: at the byte on the fast path, one past it after a backslash.
        (b'"a\nb"', "unescaped control character in string", 2),
        (b'"\\n\n"', "unescaped control character in string", 4),
        (b'"\t"', "unescaped control character in string", 1),
        (b'"ab\x00"', "unescaped control character in string", 3),
        (b'"\\u0041\x1f"', "unescaped control character in string", 8),
        # A failure further on wins over bad UTF-8 met before it.
        (b'"\xff\\x"', "invalid string escape sequence", 4),
        (b'"\xff\n"', "unescaped control character in string", 2),
        (b'"\xff\\n', "unexpected EOF", 4),
        # Escapes in a row, the second one failing or cut short.
        (b'"\\u00e9\\', "unexpected EOF", 8),
        (b'"\\n\\', "unexpected EOF", 4),
        (b'"\\n\\x"', "invalid string escape sequence", 5),
        (b'"\\n\\u12', "unexpected EOF", 5),
        (b'"\\u00e9\\n\\ude00"', "invalid string escape sequence", 15),
        # In keys, and with the string nested.
        (b'{"a\\x":1}', "invalid string escape sequence", 5),
        (b'[1,{"k":"\\ude00"}]', "invalid string escape sequence", 15),
    ],
)
def test_failures(parse, data, message, position):
    assert location_error(parse, data) == (message, position)


@pytest.mark.parametrize(
    ("data", "position"),
    [
        (b'"\xff"', 3),
        (b'"ab\xc3"', 5),  # truncated sequence
        (b'"\xc0\x80"', 4),  # overlong NUL
        (b'"\xed\xa0\x80"', 5),  # encoded surrogate
        (b'"\xf4\x90\x80\x80"', 6),  # above U+10FFFF
        (b'"\xe9abc"', 6),
        (b'"\\n\xff"', 5),  # after an escape
        (b'"\xc3\\n\xa9"', 6),  # a sequence cut by an escape
        (b'"\xc3\\u00a9"', 9),  # an escape does not complete a raw lead byte
        (b'{"\xff":1}', 4),  # a key
        (b'["ok", "x\xff"]', 11),
    ],
)
def test_text_not_utf8(data, position):
    # Building: the interpreter's own decoding error, with the location note.
    message, at = location_error(loadb, data, exc_type=UnicodeDecodeError)
    assert at == position
    # Validating: InvalidUtf8 at the same byte.
    assert location_error(validate, data) == ("invalid UTF-8 encoding", position)


@pytest.mark.parametrize(
    ("text", "message", "position"),
    [
        # Positions count UTF-8 bytes of the str, not characters.
        ('["\u00e9\\x"]', "invalid string escape sequence", 6),
        ('["\u20ac\U0001f600", "\u00e9\n"]', "unescaped control character in string", 15),
        ('{"\u00e9": "\\n\u20ac\n"}', "unescaped control character in string", 14),
        ('["\U0001f600\\ud83d"]', "invalid string escape sequence", 12),
        ('"\u00e9\u00e9', "unexpected EOF", 5),
    ],
)
def test_positions_count_utf8_bytes(text, message, position):
    assert location_error(loads, text) == (message, position)
    assert location_error(loadb, text.encode()) == (message, position)
    assert location_error(validate, text.encode()) == (message, position)


def test_long_string_with_late_escape():
    plain = "\u00e9x" * 5000
    assert loads(f'"{plain}\\u0041"') == plain + "A"
    assert location_error(loads, f'"{plain}\\q"') == ("invalid string escape sequence", 3 * 5000 + 3)
