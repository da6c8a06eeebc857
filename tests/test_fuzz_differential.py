"""Differential fuzzing with hypothesis: generated documents, valid and mutated,
through loads, loadb, Fragment and the standard library, which must agree on
accept/reject and on the values; generated values through dumps/dumpb and back.

The standard library is stricter or looser than RFC 8259 in known places, which
`stdlib_verdict` evens out: it accepts NaN and Infinity, floats that overflow
(as inf) and lone surrogate escapes, all of which tamsel refuses.
"""

import json
import math
import os
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import tamsel

EXAMPLES = int(os.environ.get("TAMSEL_FUZZ_EXAMPLES", "200"))
SETTINGS = settings(
    max_examples=EXAMPLES,
    deadline=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
)


def same(a, b):
    """Equal values of equal types, floats by value and sign."""
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        return a == b and math.copysign(1, a) == math.copysign(1, b)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    return a == b


# --- documents ------------------------------------------------------------------

scalars = (
    st.none()
    | st.booleans()
    | st.integers()
    | st.integers(min_value=-(10**60), max_value=10**60)
    | st.floats(allow_nan=False, allow_infinity=False)
    | st.text()
)
json_values = st.recursive(
    scalars,
    lambda inner: st.lists(inner, max_size=6) | st.dictionaries(st.text(max_size=8), inner, max_size=6),
    max_leaves=30,
)


@st.composite
def documents(draw):
    """JSON text of a generated value, in one of the standard library's layouts."""
    value = draw(json_values)
    indent = draw(st.sampled_from([None, 0, 2, "\t"]))
    separators = draw(st.sampled_from([None, (",", ":"), (" , ", " : ")]))
    text = json.dumps(value, ensure_ascii=draw(st.booleans()), indent=indent, separators=separators)
    pad = st.text(alphabet=" \t\r\n", max_size=3)
    return draw(pad) + text + draw(pad)


# Bytes a mutation may insert: structure, literal letters, digits, escapes,
# whitespace (and some that is not), control bytes, non-ASCII.
MUTATION_ALPHABET = list('[]{}:,"\\/-+.0123456789eEnulltruefalsbfnrtuxX \t\r\n\f\v\x00\x1f\x7f') + [
    "\u00e9",
    "\u20ac",
    "\U0001f600",
    "\ufeff",
    "\\u",
    "\\ud83d",
    "\\ude00",
    "NaN",
    "Infinity",
    "1e400",
]


@st.composite
def mutated_documents(draw):
    text = draw(documents())
    for _ in range(draw(st.integers(1, 4))):
        kind = draw(st.sampled_from(["insert", "delete", "replace", "duplicate", "truncate", "swap"]))
        i = draw(st.integers(0, len(text)))
        j = draw(st.integers(i, min(len(text), i + 8)))
        if kind == "insert":
            text = text[:i] + draw(st.sampled_from(MUTATION_ALPHABET)) + text[i:]
        elif kind == "delete":
            text = text[:i] + text[j:]
        elif kind == "replace":
            text = text[:i] + draw(st.sampled_from(MUTATION_ALPHABET)) + text[j:]
        elif kind == "duplicate":
            text = text[:j] + text[i:j] + text[j:]
        elif kind == "truncate":
            text = text[:i]
        else:
            # Move a slice to the end.
            text = text[:i] + text[j:] + text[i:j]
    return text


class StdlibRefused(Exception):
    pass


def refuse(_):
    raise StdlibRefused


def finite_float(text):
    value = float(text)
    if math.isinf(value):
        raise StdlibRefused
    return value


def has_surrogate(value):
    if isinstance(value, str):
        return any(0xD800 <= ord(c) <= 0xDFFF for c in value)
    if isinstance(value, list):
        return any(has_surrogate(v) for v in value)
    if isinstance(value, dict):
        return any(has_surrogate(k) or has_surrogate(v) for k, v in value.items())
    return False


def stdlib_verdict(text):
    """(True, value) when the text is RFC 8259 JSON by the standard library,
    else (False, None)."""
    try:
        value = json.loads(text, parse_constant=refuse, parse_float=finite_float)
    except (ValueError, StdlibRefused, RecursionError):
        return False, None
    if has_surrogate(value):
        return False, None
    return True, value


def check_error(exc, data_length):
    assert isinstance(exc, ValueError), repr(exc)
    notes = [n for n in getattr(exc, "__notes__", []) if n.startswith("at input location ")]
    assert len(notes) == 1, (exc, getattr(exc, "__notes__", None))
    assert 0 <= int(notes[0].rsplit(" ", 1)[1]) <= data_length


def tamsel_outcomes(text):
    """Outcomes of loads, loadb and Fragment: ("ok", value) or ("error", exc)."""
    data = text.encode("utf-8")
    out = {}
    for name, call, arg in (("loads", tamsel.loads, text), ("loadb", tamsel.loadb, data)):
        try:
            out[name] = ("ok", call(arg))
        except ValueError as e:
            check_error(e, len(data))
            out[name] = ("error", e)
    try:
        tamsel.Fragment(data)
        out["Fragment"] = ("ok", None)
    except ValueError as e:
        check_error(e, len(data))
        out["Fragment"] = ("error", e)
    return out


def check_against_stdlib(text):
    ok, expected = stdlib_verdict(text)
    out = tamsel_outcomes(text)
    for name, (status, result) in out.items():
        assert (status == "ok") == ok, (name, text, result)
    if ok:
        assert same(out["loads"][1], expected), text
        assert same(out["loadb"][1], expected), text
    else:
        # Same failure by both entries, at the same place; and, the bytes being
        # UTF-8 and the integers short, the same failure from Fragment.
        for name in ("loadb", "Fragment"):
            assert str(out[name][1]) == str(out["loads"][1]), (name, text)
            assert out[name][1].__notes__ == out["loads"][1].__notes__, (name, text)


@SETTINGS
@given(documents())
def test_valid_documents_agree_with_stdlib(text):
    check_against_stdlib(text)


@SETTINGS
@given(mutated_documents())
def test_mutated_documents_agree_with_stdlib(text):
    check_against_stdlib(text)


@SETTINGS
@given(st.binary(max_size=64))
def test_arbitrary_bytes_never_crash(data):
    # Bytes that are not UTF-8 fail in loadb with UnicodeDecodeError (inside a
    # string) or a ValueError; Fragment reports "invalid UTF-8 encoding".
    for call in (tamsel.loadb, tamsel.Fragment):
        try:
            call(data)
        except ValueError as e:
            check_error(e, len(data))
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        return
    check_against_stdlib(text)


@SETTINGS
@given(documents(), st.integers(1, 8))
def test_depth_limit_same_for_loads_and_fragment(text, limit):
    data = text.encode()
    results = []
    for call in (tamsel.loadb, tamsel.Fragment):
        try:
            call(data, depth_limit=limit)
            results.append("ok")
        except ValueError as e:
            results.append(str(e))
    assert results[0] == results[1], (text, limit, results)


# --- values through dumps and back ---------------------------------------------

keys = st.text() | st.integers(min_value=-(10**30), max_value=10**30) | st.booleans() | st.none()
python_values = st.recursive(
    scalars,
    lambda inner: st.lists(inner, max_size=6)
    | st.lists(inner, max_size=4).map(tuple)
    | st.dictionaries(keys, inner, max_size=6),
    max_leaves=30,
)


def key_text(key):
    if key is True:
        return "true"
    if key is False:
        return "false"
    if key is None:
        return "null"
    return str(key)


def as_json(value):
    """What a value reads back as: tuples become lists, keys become strings
    (later keys of the same text win, as in any dict built from the text)."""
    if isinstance(value, (list, tuple)):
        return [as_json(v) for v in value]
    if isinstance(value, dict):
        out = {}
        for k, v in value.items():
            out[key_text(k)] = as_json(v)
        return out
    return value


@SETTINGS
@given(python_values)
def test_dumps_reads_back(value):
    text = tamsel.dumps(value)
    assert tamsel.dumpb(value) == text.encode("utf-8")
    expected = as_json(value)
    assert same(tamsel.loads(text), expected), text
    assert same(json.loads(text), expected), text
    # Compact: the standard library's compact text parses to the same value.
    assert same(tamsel.loads(json.dumps(expected, separators=(",", ":"))), expected)
    # A fragment of the text is copied verbatim.
    assert tamsel.dumps([tamsel.Fragment(text.encode())]) == "[" + text + "]"


@SETTINGS
@given(st.floats(allow_nan=False, allow_infinity=False))
def test_floats_read_back_exactly(x):
    text = tamsel.dumps(x)
    y = tamsel.loads(text)
    assert same(y, x) and same(float(text), x)
    assert len(text) <= 24
