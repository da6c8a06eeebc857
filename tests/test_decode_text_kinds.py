"""Strings with text other than ASCII, made straight in their final kind: the
result must be the interpreter's own str for the same text (value, kind and
size, cached one-character objects), and bytes that are not UTF-8 must fail
with the interpreter's own UnicodeDecodeError."""

import ctypes
import random
import sys

import pytest

from support import location_error
from tamsel import loadb, loads

# Characters by the storage width they call for, with the edges of each
# UTF-8 length and of each kind.
ASCII = "a Z~\x7f0"
LATIN1 = "\x80\xa9\xe9\xff"
BMP = "\u0100\u07ff\u0800\u3042\ud7ff\ue000\ufeff\uffff"
ASTRAL = "\U00010000\U0001f600\U0010ffff"
ALPHABETS = {
    "ascii": ASCII,
    "ascii-latin1": ASCII + LATIN1,
    "latin1": LATIN1,
    "two-byte-bmp": ASCII + "\u0100\u07ff",
    "bmp": ASCII + LATIN1 + BMP,
    "astral": ASCII + LATIN1 + BMP + ASTRAL,
    "astral-only": ASTRAL,
}
LENGTHS = list(range(0, 40)) + [47, 48, 49, 63, 64, 65, 200, 4100]


def interpreters_str(data):
    """The str the interpreter's own decoder makes from UTF-8 bytes."""
    return data.decode("utf-8")


def check_same_str(result, expected):
    assert type(result) is str
    assert result == expected
    assert sys.getsizeof(result) == sys.getsizeof(expected)  # same kind
    assert hash(result) == hash(expected)


def random_text(rng, alphabet, length):
    return "".join(rng.choice(alphabet) for _ in range(length))


@pytest.mark.parametrize("alphabet", ALPHABETS.values(), ids=ALPHABETS.keys())
def test_random_text_is_the_interpreters_str(alphabet):
    rng = random.Random(alphabet)
    for length in LENGTHS:
        for _ in range(4):
            text = random_text(rng, alphabet, length)
            data = text.encode()
            expected = interpreters_str(data)
            check_same_str(loadb(b'"' + data + b'"'), expected)
            check_same_str(loads('"' + text + '"'), expected)
            # Runs of ASCII of every length between other characters.
            mixed = text + "x" * rng.randrange(40) + text
            check_same_str(loads(f'["{mixed}"]')[0], interpreters_str(mixed.encode()))


@pytest.mark.parametrize("char", ["\xe9", "\x80", "\xff", "\u3042", "\U0001f600"])
def test_one_character_is_the_interpreters_object(char):
    # The interpreter hands out one cached object for each Latin-1 character.
    expected = char.encode().decode()
    for result in (loadb(b'"' + char.encode() + b'"'), loads(f'"{char}"')):
        check_same_str(result, expected)
        if ord(char) < 256:
            assert result is expected


ESCAPES = [
    ("\\n", "\n"),
    ("\\u0041", "A"),
    ("\\u00e9", "\xe9"),
    ("\\u3042", "\u3042"),
    ("\\ud83d\\ude00", "\U0001f600"),
]


@pytest.mark.parametrize("alphabet", ["ascii", "latin1", "bmp", "astral"])
def test_escape_at_every_offset(alphabet):
    rng = random.Random(alphabet)
    text = random_text(rng, ALPHABETS[alphabet], 40)
    for escape, value in ESCAPES:
        for offset in range(len(text) + 1):
            source = text[:offset] + escape + text[offset:]
            expected = text[:offset] + value + text[offset:]
            check_same_str(loads(f'"{source}"'), expected)
            check_same_str(loadb(f'"{source}"'.encode()), expected)


@pytest.mark.parametrize("count", [1, 2, 30, 4095, 4096, 4097, 5000])
def test_escapes_between_ascii_runs(count):
    # Escapes of every width, in a row and between ASCII runs of 0 to 40
    # bytes; past a few thousand escapes in one string the reader changes
    # its way, not its result.
    rng = random.Random(count)
    source, expected = [], []
    for i in range(count):
        run = "".join(rng.choice(ASCII) for _ in range(i % 41 if i % 3 else 0))
        escape, value = ESCAPES[i % len(ESCAPES)]
        source += [run, escape]
        expected += [run, value]
    source, expected = "".join(source), "".join(expected)
    for tail in ("", "tail text"):
        data = f'["{source}{tail}", 1]'.encode()
        result = loadb(data)[0]
        check_same_str(result, expected + tail)
        check_same_str(loads(data.decode())[0], expected + tail)


# Byte sequences that are not UTF-8, each a different rule of the decoder.
INVALID = [
    pytest.param(b"\x80", id="stray-continuation"),
    pytest.param(b"\xbf\x80", id="two-continuations"),
    pytest.param(b"\xc3", id="truncated-2"),
    pytest.param(b"\xe3\x81", id="truncated-3"),
    pytest.param(b"\xf0\x9f\x98", id="truncated-4"),
    pytest.param(b"\xc0\x80", id="overlong-2"),
    pytest.param(b"\xc1\xbf", id="overlong-2-c1"),
    pytest.param(b"\xe0\x80\x80", id="overlong-3"),
    pytest.param(b"\xf0\x80\x80\x80", id="overlong-4"),
    pytest.param(b"\xed\xa0\x80", id="surrogate"),
    pytest.param(b"\xf4\x90\x80\x80", id="above-max"),
    pytest.param(b"\xf5\x80\x80\x80", id="lead-f5"),
    pytest.param(b"\xff", id="ff"),
    pytest.param(b"\xe3a", id="lead-then-ascii"),
]


@pytest.mark.parametrize("bad", INVALID)
@pytest.mark.parametrize("alphabet", ["ascii-latin1", "bmp", "astral"])
def test_invalid_utf8_at_every_offset(alphabet, bad):
    rng = random.Random(alphabet)
    data = random_text(rng, ALPHABETS[alphabet], 24).encode() + b"plain ascii text"
    # Offsets on character boundaries and inside characters alike.
    for offset in range(len(data) + 1):
        content = data[:offset] + bad + data[offset:]
        try:
            interpreters_str(content)
        except UnicodeDecodeError as e:
            expected = e
        else:  # the cut joined the bytes into a valid sequence
            check_same_str(loadb(b'"' + content + b'"'), interpreters_str(content))
            continue
        document = b'["x", "' + content + b'"]'
        with pytest.raises(UnicodeDecodeError) as info:
            loadb(document)
        e = info.value
        assert (e.encoding, e.object, e.start, e.end, e.reason) == (
            expected.encoding,
            expected.object,
            expected.start,
            expected.end,
            expected.reason,
        )
        assert str(e) == str(expected)
        assert location_error(loadb, document, exc_type=UnicodeDecodeError)[1] == len(content) + 8


# A str that is not ASCII and whose UTF-8 form the interpreter does not keep
# yet is read in its own units. Each text below is made such a str (fresh,
# with a character of each kind in a string of its own) and must give exactly
# what the UTF-8 reading gives.
WIDE_CHARS = {"latin1": "\u00e9", "bmp": "\u3042", "astral": "\U0001f600"}

WIDE_DOCS = [
    '{"key": "value", "k\\u00e9y": "caf\u00e9", "": "", "x": "\u00e9"}',
    '["a", "ab", "\\n", "\\"\\\\\\/\\b\\f\\n\\r\\t", "\\u0041\\u00e9\\u3042\\ud83d\\ude00", "tail\\n"]',
    '["' + "plain ascii text " * 5 + '", "' + "\u00e9t\u00e9 " * 20 + '", "' + "\u65e5\u672c" * 30 + '"]',
    '["' + "x" * 40 + '\\n' + "\u3042" * 40 + '\\u00e9' + "y" * 17 + '"]',
    "[0, -0, 1, -1, 12345678, 18446744073709551615, 18446744073709551616, -9223372036854775808,"
    " -9223372036854775809, 123456789012345678901234567890, 1.5, -0.0, 1e5, 2E-3, 1.7976931348623157e308,"
    " 0.1, 123456789.123456789e-3, 5e-324]",
    "[" + "1" * 70 + ", -" + "9" * 100 + ", " + "2" * 30 + "." + "5" * 50 + "e-10]",
    ' \t\n\r{ "a" :\t[ true ,false , null ]\r\n, "b" : { } , "c" : [ ] }  \n',
    "[[[[[[[[[[{\"deep\": [[[[1]]]]}]]]]]]]]]]",
    "[" + " " * 40 + "1," + "\n" * 17 + "\t" * 16 + "2" + " \r" * 20 + "]",
    '{"ab": "cd", "\u00e9\u00e8": "\u3042\u3044\u3046", "x": "' + "y" * 15 + '"}',
    # Escapes between runs of every length up to past two vector blocks, the
    # runs' own text and the escapes each deciding the storage.
    "["
    + ", ".join(
        '"' + esc.join([(run * n)[:n]] * 3) + '"'
        for n in (0, 1, 15, 16, 17, 31, 32, 33, 70)
        for run in ("ab", "ab\u00e9", "ab\u3042", "a\U0001f600")
        for esc in ("\\n", "\\u00ff", "\\u3042", "\\ud83d\\ude00")
    )
    + ', "\\ud83d\\ude00", "\\u00e9", "\\n\\n"]',
]


def fresh(text):
    # Decoding makes a str without its UTF-8 form.
    return text.encode().decode()


def wide_variants(doc):
    # The document's own strings before and at the end of the input, and its
    # numbers with and without enough input after them to be read by words.
    for name, ch in WIDE_CHARS.items():
        yield name, f'[{doc}, "{ch}"]'
        yield name, f'["{ch}", {doc}]'
        yield name, f'["{ch}", {doc}]' + " " * 40


def check_same_value(got, expected):
    # Values, types, and for strs kind and size; no recursion needed for these depths.
    assert type(got) is type(expected)
    if isinstance(expected, str):
        check_same_str(got, expected)
        if len(expected) < 2 and (not expected or ord(expected) < 256):
            assert got is expected  # the interpreter's cached objects
    elif isinstance(expected, list):
        assert len(got) == len(expected)
        for g, e in zip(got, expected):
            check_same_value(g, e)
    elif isinstance(expected, dict):
        assert list(got) == list(expected)
        for (gk, gv), (ek, ev) in zip(got.items(), expected.items()):
            check_same_value(gk, ek)
            check_same_value(gv, ev)
    elif isinstance(expected, float):
        assert repr(got) == repr(expected)
    else:
        assert got == expected


@pytest.mark.parametrize("doc", WIDE_DOCS)
def test_wide_str_reads_as_its_utf8_form(doc):
    for _, text in wide_variants(doc):
        s = fresh(text)
        size = sys.getsizeof(s)
        check_same_value(loads(s), loadb(text.encode()))
        # The reading left no UTF-8 copy with the caller's str.
        assert sys.getsizeof(s) == size


class WideStr(str):
    pass


def test_wide_str_subclass_and_hook():
    text = '{"a": ["\u3042", "b"], "c": 1.5}'
    assert loads(WideStr(fresh(text))) == {"a": ["\u3042", "b"], "c": 1.5}
    assert loads(fresh(text), object_hook=lambda d: sorted(d)) == ["a", "c"]


# Failures: the same exception, message and position (in UTF-8 bytes) as the
# UTF-8 reading. Characters whose low byte is structural must not pass for it.
WIDE_FAILURES = [
    '[1\u012c2]',  # low byte ','
    '[1\u00b9]',  # superscript one after a digit
    '[1,\u00a02]',  # no-break space is not whitespace
    "[1," + " " * 20 + "\u0120]",  # low byte ' ', after a long run of spaces
    "[1," + " " * 20 + "\U00010020]",
    '[\u0131]',  # low byte '1'
    '[1\u0665]',  # low byte 'e', after a digit
    '[1.\u0131]',
    '[1e\u012b5]',  # low byte '+'
    '[12\U00010035, 1]',  # low bytes '5', after digits
    '[-\u0131]',
    '{"a"\u013a1}',  # low byte ':'
    '[n\u0175ll]',  # low byte 'u'
    '[tru\U00010065]',
    '["a\u0122]',  # low byte '"': the string never ends
    '["\\u00\u3042"]',
    '["\\u12"]',
    '["\\ud800"]',
    '["\\ud800\\u0041"]',
    '["\\x"]',
    '["\u3042\x01"]',
    '["\u3042\\n\x01"]',
    '["\u3042\\',
    '[1, 2',
    '[1, 2] x',
    "[" + "9" * 5000 + "]",  # the interpreter's limit on digits
]


@pytest.mark.parametrize("wide", WIDE_CHARS.values(), ids=WIDE_CHARS.keys())
@pytest.mark.parametrize("text", WIDE_FAILURES)
@pytest.mark.parametrize("pad", ["", " " * 40], ids=["end", "padded"])
def test_wide_str_fails_as_its_utf8_form(text, wide, pad):
    text = text.replace("[", f'["{wide}", ', 1) + pad
    with pytest.raises(Exception) as expected:
        loadb(text.encode())
    with pytest.raises(type(expected.value)) as got:
        loads(fresh(text))
    assert str(got.value) == str(expected.value)
    assert getattr(got.value, "__notes__", None) == getattr(expected.value, "__notes__", None)


def with_utf8_form(text):
    # A str that keeps its UTF-8 form, as one does once anything asked for it.
    s = fresh(text)
    size = sys.getsizeof(s)
    ctypes.pythonapi.PyUnicode_AsUTF8.restype = ctypes.c_char_p
    ctypes.pythonapi.PyUnicode_AsUTF8(ctypes.py_object(s))
    assert sys.getsizeof(s) > size
    return s


# Text of long strings is read in its own units even where the str keeps its
# UTF-8 form; the result and every failure must still be the UTF-8 reading's.
LONG_TEXT = ("word " * 60 + "\\n") * 8


@pytest.mark.parametrize("wide", WIDE_CHARS.values(), ids=WIDE_CHARS.keys())
@pytest.mark.parametrize("text", WIDE_DOCS[:4] + WIDE_FAILURES)
def test_long_strings_read_as_their_utf8_form(text, wide):
    text = f'["{LONG_TEXT}{wide}{LONG_TEXT}", {text}]'
    try:
        expected = loadb(text.encode())
    except Exception as e:
        with pytest.raises(type(e)) as got:
            loads(with_utf8_form(text))
        assert str(got.value) == str(e)
        assert getattr(got.value, "__notes__", None) == getattr(e, "__notes__", None)
    else:
        check_same_value(loads(with_utf8_form(text)), expected)


def test_wide_str_depth_limit_and_lone_surrogate():
    text = fresh('["\u3042", [[[1]]]]')
    assert location_error(loads, text, depth_limit=3) == location_error(loadb, text.encode(), depth_limit=3)
    with pytest.raises(UnicodeEncodeError):
        loads('["\u3042", "\ud800"]')
    with pytest.raises(UnicodeEncodeError):
        loads('["\u3042"]\ud800')
