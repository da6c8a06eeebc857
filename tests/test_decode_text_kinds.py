"""Strings with text other than ASCII, made straight in their final kind: the
result must be the interpreter's own str for the same text (value, kind and
size, cached one-character objects), and bytes that are not UTF-8 must fail
with the interpreter's own UnicodeDecodeError."""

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


@pytest.mark.parametrize("alphabet", ["latin1", "bmp", "astral"])
def test_escape_at_every_offset(alphabet):
    rng = random.Random(alphabet)
    text = random_text(rng, ALPHABETS[alphabet], 40)
    for escape, value in ESCAPES:
        for offset in range(len(text) + 1):
            source = text[:offset] + escape + text[offset:]
            expected = text[:offset] + value + text[offset:]
            check_same_str(loads(f'"{source}"'), expected)
            check_same_str(loadb(f'"{source}"'.encode()), expected)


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
