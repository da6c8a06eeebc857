"""The encoder's text: scalars, strings, keys, containers, the hook, cycles,
and every failure with its type and message."""

import enum
import json
import math
import struct
import sys

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from support import random_doubles, repr_layout, structured_doubles
from tamsel import Fragment, dumpb, dumps


class IntSub(int):
    def __repr__(self):
        return "wrong"

    __str__ = __repr__


class StrSub(str):
    def __str__(self):
        return "wrong"


class FloatSub(float):
    def __repr__(self):
        return "wrong"


class ListSub(list):
    def __iter__(self):
        raise AssertionError("__iter__ called")

    def __len__(self):
        raise AssertionError("__len__ called")


class DictSub(dict):
    def items(self):
        raise AssertionError("items called")

    def keys(self):
        raise AssertionError("keys called")

    def __iter__(self):
        raise AssertionError("__iter__ called")


class Color(enum.IntEnum):
    RED = 1


class Name(str, enum.Enum):
    A = "a"


def ident(value):
    return value


@pytest.mark.parametrize(
    ("value", "text"),
    [
        (None, "null"),
        (True, "true"),
        (False, "false"),
        (0, "0"),
        (-1, "-1"),
        (2**30, "1073741824"),
        (9223372036854775807, "9223372036854775807"),
        (-9223372036854775807, "-9223372036854775807"),
        (-9223372036854775808, "-9223372036854775808"),
        (2**64, "18446744073709551616"),
        (-(2**64), "-18446744073709551616"),
        (10**100, "1" + "0" * 100),
        (IntSub(5), "5"),
        (IntSub(2**80), str(2**80)),
        (Color.RED, "1"),
        ("", '""'),
        ("a", '"a"'),
        ("é", '"é"'),
        ("\u2028\u2029", '"\u2028\u2029"'),
        ("😀", '"😀"'),
        (StrSub("x"), '"x"'),
        (Name.A, '"a"'),
        ([], "[]"),
        ({}, "{}"),
        ((), "[]"),
        ([[]], "[[]]"),
        ({"a": []}, '{"a":[]}'),
        ({"a": [1, 2.5, None, True, False, "x"]}, '{"a":[1,2.5,null,true,false,"x"]}'),
        ((1, (2, [3])), "[1,[2,[3]]]"),
        (ListSub([1, 2]), "[1,2]"),
        (DictSub(b=1, a=2), '{"b":1,"a":2}'),
        (FloatSub(1.5), "1.5"),
        ([Fragment(b'{"a": 1}')], '[{"a": 1}]'),
        ({"k": Fragment(b" 1 ")}, '{"k": 1 }'),
    ],
)
def test_values(value, text):
    assert dumps(value) == text
    assert dumpb(value) == text.encode()


@pytest.mark.parametrize(
    ("value", "text"),
    [
        (0.0, "0.0"),
        (-0.0, "-0.0"),
        (1.0, "1.0"),
        (100.0, "100.0"),
        (0.1, "0.1"),
        (0.3, "0.3"),
        (2.5, "2.5"),
        (123.456, "123.456"),
        (1e15, "1000000000000000.0"),
        (9007199254740992.0, "9007199254740992.0"),
        (1234567890123456.8, "1234567890123456.8"),
        (1e16, "1e+16"),
        (1.2e16, "1.2e+16"),
        (1.2345678901234568e17, "1.2345678901234568e+17"),
        (1e100, "1e+100"),
        (1.7976931348623157e308, "1.7976931348623157e+308"),
        (0.0001, "0.0001"),
        (1e-05, "0.00001"),
        (1.234e-05, "0.00001234"),
        (9.9e-05, "0.000099"),
        (1e-06, "1e-6"),
        (1.5e-06, "1.5e-6"),
        (-1.5e-10, "-1.5e-10"),
        (2.2250738585072014e-308, "2.2250738585072014e-308"),
        (5e-324, "5e-324"),
        (-1.2345678901234568e-300, "-1.2345678901234568e-300"),
        (-1.2345678901234568e-05, "-0.000012345678901234568"),
    ],
)
def test_float_texts(value, text):
    assert dumps(value) == text


def test_floats_match_repr_digits_and_read_back():
    # Random bit patterns cover every exponent; powers of ten and their
    # neighbours sit at the layout's boundaries.
    values = random_doubles(100_000, seed=1) + structured_doubles(100_000, seed=2)
    for e in range(-30, 30):
        p = 10.0**e
        values += [p, math.nextafter(p, 0), math.nextafter(p, math.inf), 1.5 * p]
    values += [5e-324, 2.2250738585072009e-308, sys.float_info.max, sys.float_info.min]
    text = dumps(values)
    parts = text[1:-1].split(",")
    assert parts == [repr_layout(x) for x in values]
    assert all(struct.pack("<d", float(t)) == struct.pack("<d", x) for t, x in zip(parts, values))


@pytest.mark.parametrize(
    ("text", "escaped"),
    [
        ('a"b', 'a\\"b'),
        ("\\", "\\\\"),
        ("\n", "\\u000a"),
        ("\t\r\b\f", "\\u0009\\u000d\\u0008\\u000c"),
        ("\x00\x1f", "\\u0000\\u001f"),
        ("/\x7f", "/\x7f"),
        ("x" * 5000 + '"' + "y" * 20, "x" * 5000 + '\\"' + "y" * 20),
        ("é\n€", "é\\u000a€"),
    ],
)
def test_string_escapes(text, escaped):
    assert dumps(text) == f'"{escaped}"'
    assert dumps({text: 0}) == f'{{"{escaped}":0}}'


@pytest.mark.parametrize(
    "value",
    [
        0,
        "",
        "é",
        ["é"],
        {"k": "plain"},
        {"clé": 1},
        ["€", "ascii"],
        {"a": ["x" * 40, "\U0001f600"], "b": "é"},
        [StrSub("plain"), StrSub("é"), StrSub("€")],
        [StrSub("plain"), {"k": StrSub("ascii")}],
        [Name.A, "\x7f", "\u00ff" * 9],
        [Fragment(b'"\xc3\xa9"'), "x"],
        "\u0100" + "a" * 100 + "\U00010000",
        # Long texts, in the buffer's str storage: ASCII, and wider text after it.
        ["x" * 600] * 20,
        ["x" * 600] * 20 + ["\u00e9"],
        ["x" * 9000, "\U0001f600"],
        # Latin-1 text met in the first block, then in a storage it outgrew; met
        # only in a storage (from a str, a key, a Fragment, a list written again
        # with a frame); then a wider character; a storage of megabytes.
        ["\u00e9"] + ["x" * 600] * 20,
        ["x" * 9000, "\u00e9"],
        [{"x" * 9000: 1, "cl\u00e9": 2}],
        ["x" * 9000, Fragment('"\u00e9"'.encode())],
        ["x" * 9000, ["\u00ff", {"k": 1}]],
        ["x" * 9000, "\u00e9", "x" * 9000, "\u20ac"],
        ["\u00e9" + "x" * 3_000_000],
    ],
)
def test_dumps_gives_the_str_the_utf8_decoder_would(value):
    # The same str as decoding dumpb's bytes: equal, of the same width and
    # size, and the interpreter's cached object for a one-character text.
    text = dumps(value)
    decoded = dumpb(value).decode()
    assert text == decoded
    assert (text.isascii(), sys.getsizeof(text)) == (decoded.isascii(), sys.getsizeof(decoded))
    if len(text) == 1:
        assert text is decoded


def test_every_byte_escaped_as_a_reader_expects():
    import json

    text = "".join(map(chr, range(0x20))) * 3 + "\"\\ plain \u00e9\u20ac\U0001f600"
    out = dumps(text)
    assert len(out) == 2 + 32 * 3 * 6 + 4 + len(" plain \u00e9\u20ac\U0001f600")
    assert json.loads(out) == text


@pytest.mark.parametrize(
    ("value", "text"),
    [
        ({"a": 1}, '{"a":1}'),
        ({True: 1, False: 2, None: 3}, '{"true":1,"false":2,"null":3}'),
        ({1: "x", -5: "y"}, '{"1":"x","-5":"y"}'),
        ({2**70: 0}, '{"1180591620717411303424":0}'),
        ({-(2**63): 0}, '{"-9223372036854775808":0}'),
        ({1: "a", "1": "b"}, '{"1":"a","1":"b"}'),
        ({True: 1, "true": 2}, '{"true":1,"true":2}'),
        ({Color.RED: 0, Name.A: 1, IntSub(2**70): 2}, '{"1":0,"a":1,"1180591620717411303424":2}'),
    ],
)
def test_keys(value, text):
    assert dumps(value) == text


@pytest.mark.parametrize(
    ("value", "message"),
    [
        ({1.5: 0}, "cannot serialize key type: <class 'float'>"),
        ({(1, 2): 0}, "cannot serialize key type: <class 'tuple'>"),
        ({b"k": 0}, "cannot serialize key type: <class 'bytes'>"),
        ({"a": 1, frozenset(): 0}, "cannot serialize key type: <class 'frozenset'>"),
        ({1, 2}, "cannot serialize type as JSON: <class 'set'>"),
        ([b"x"], "cannot serialize type as JSON: <class 'bytes'>"),
        ([1, [bytearray()]], "cannot serialize type as JSON: <class 'bytearray'>"),
        (1j, "cannot serialize type as JSON: <class 'complex'>"),
        (float("nan"), "non-finite floating point number"),
        ([float("inf")], "non-finite floating point number"),
        ({"a": -float("inf")}, "non-finite floating point number"),
        (FloatSub("nan"), "non-finite floating point number"),
    ],
)
def test_value_errors(value, message):
    for call in (dumps, dumpb):
        with pytest.raises(ValueError) as info:
            call(value)
        assert str(info.value) == message
        assert type(info.value) is ValueError


def test_type_with_unprintable_str():
    class Meta(type):
        def __str__(cls):
            raise RuntimeError("no")

    class Odd(metaclass=Meta):
        pass

    seen = []
    old = sys.unraisablehook
    sys.unraisablehook = seen.append
    try:
        with pytest.raises(ValueError, match=r"^cannot serialize type as JSON: <unprintable Meta object>$"):
            dumps(Odd())
        with pytest.raises(ValueError, match=r"^cannot serialize key type: <unprintable Meta object>$"):
            dumps({Odd(): 1})
    finally:
        sys.unraisablehook = old
    assert [type(s.exc_value) for s in seen] == [RuntimeError, RuntimeError]


@pytest.mark.parametrize("value", ["\ud800", ["a", "x\udfff"], {"\ud800": 1}])
def test_lone_surrogates(value):
    with pytest.raises(UnicodeEncodeError):
        dumps(value)


def test_int_beyond_the_digit_limit():
    big = 10 ** (sys.get_int_max_str_digits() + 1) if sys.get_int_max_str_digits() else None
    if big is None:
        pytest.skip("no digit limit")
    for value in ([big], {big: 1}):
        with pytest.raises(ValueError, match="Exceeds the limit"):
            dumps(value)


def test_shared_container_is_not_a_cycle():
    x = [1]
    d = {"k": x}
    assert dumps([x, x, d, d]) == '[[1],[1],{"k":[1]},{"k":[1]}]'


def cycles():
    a = []
    a.append(a)
    d = {}
    d["self"] = d
    inner = []
    t = (inner,)
    inner.append(t)
    deep = []
    node = deep
    for _ in range(200):  # beyond the linear scan, into the hash set
        node.append([])
        node = node[0]
    node.append(deep)
    chain = node = []
    for level in range(100):  # the repeated container sits deep in the chain itself
        node.append([])
        node = node[0]
        if level == 50:
            middle = node
    node.append(middle)
    return [a, d, t, deep, [[1], {"a": d}], chain]


@pytest.mark.parametrize("index", range(6))
def test_cycles_detected(index):
    with pytest.raises(ValueError, match="^cycle detected$"):
        dumps(cycles()[index])


def _cycle_before_bad_float():
    # The cycle is met before the list of scalars with the non-finite value.
    d = {"b": []}
    d["b"].append(d)
    d["a"] = [1.5, float("nan")]
    return [d]


def _cycle_in_lists():
    # Met after lists of scalars written in the outer list's walk.
    outer = [[1], [2.5]]
    outer.append(outer)
    return [outer, [[3]]]


@pytest.mark.parametrize(
    ("make", "error", "message"),
    [
        (lambda: [[1, 2.5, "x", None, True, False]], None, "[[1,2.5,\"x\",null,true,false]]"),
        # The value itself a list of scalars.
        (lambda: [1, 2.5, "x", None, True, False], None, "[1,2.5,\"x\",null,true,false]"),
        (lambda: [1.0, float("nan"), object()], ValueError, "^non-finite floating point number$"),
        (lambda: [1, [2], float("inf")], ValueError, "^non-finite floating point number$"),
        # Scalars written, then a container: the list goes the frame's way.
        (lambda: [1, "\u00e9", 2.5, [2], {"a": None}], None, '[1,"\u00e9",2.5,[2],{"a":null}]'),
        (lambda: {"k": ["x" * 600, True, {"a": 1}]}, None, '{"k":["' + "x" * 600 + '",true,{"a":1}]}'),
        (lambda: {"a": [[]], "b": [[1], [2, [3]]]}, None, '{"a":[[]],"b":[[1],[2,[3]]]}'),
        (lambda: [[1.0, float("inf")]], ValueError, "^non-finite floating point number$"),
        (lambda: [["ok", "\ud800"]], UnicodeEncodeError, "surrogates not allowed"),
        (lambda: [[1, 10**5000]], ValueError, "Exceeds the limit"),
        (lambda: [[1, IntSub(2)]], None, "[[1,2]]"),
        (
            lambda: [2**40, -(2**63), 2**64, -(10**30), [1]],
            None,
            "[1099511627776,-9223372036854775808,18446744073709551616,-" + "1" + "0" * 30 + ",[1]]",
        ),
        # Written out of line while the buffer moves to new storage, then
        # taken back (or continued) at the right place.
        (lambda: ["x" * 500, 10**4000, [1]], None, '["' + "x" * 500 + '",1' + "0" * 4000 + ",[1]]"),
        (lambda: ["x" * 500, 10**4000, "y"], None, '["' + "x" * 500 + '",1' + "0" * 4000 + ',"y"]'),
        (_cycle_before_bad_float, ValueError, "^cycle detected$"),
        # Dicts are written in one go too, until a value that is a container
        # other than a list of scalars: the dict's frame takes over there.
        (lambda: [{"a": 1, "b": [2], "c": {"d": [3, [4]]}, "e": "x"}], None, '[{"a":1,"b":[2],"c":{"d":[3,[4]]},"e":"x"}]'),
        (lambda: [{"a": [], "b": {}}, {"c": [{"d": None}]}], None, '[{"a":[],"b":{}},{"c":[{"d":null}]}]'),
        (lambda: [{"a": float("nan"), "b": [[]]}], ValueError, "^non-finite floating point number$"),
        (lambda: [{"a": [[]], "b": float("nan")}], ValueError, "^non-finite floating point number$"),
        (lambda: [{"a": 1, (): 2}], ValueError, "^cannot serialize key type: <class 'tuple'>$"),
        # Lists of lists likewise, until an item that is not a list of scalars.
        (lambda: {"c": [[[1, 2.5], [3, -4]], [[5, 6]]]}, None, '{"c":[[[1,2.5],[3,-4]],[[5,6]]]}'),
        (lambda: [[1], 2, [3], {"a": [[4]]}], None, '[[1],2,[3],{"a":[[4]]}]'),
        (lambda: [[1, 2], [3, [4, {}]], [5]], None, "[[1,2],[3,[4,{}]],[5]]"),
        (lambda: [[{"a": 1}], [2], []], None, '[[{"a":1}],[2],[]]'),
        (lambda: [[1], [2], 3, [4], [5]], None, "[[1],[2],3,[4],[5]]"),
        # Met again once written: no cycle.
        (lambda: (lambda x: [x, {"k": x}, x])([[1], [2]]), None, '[[[1],[2]],{"k":[[1],[2]]},[[1],[2]]]'),
        (lambda: [[1.0], [2.0, float("nan")], [object()]], ValueError, "^non-finite floating point number$"),
        (lambda: [[1], [2], [(), [float("inf")]]], ValueError, "^non-finite floating point number$"),
        (_cycle_in_lists, ValueError, "^cycle detected$"),
    ],
)
def test_lists_of_scalars(make, error, message):
    # Lists holding only scalars are written in one go; their text and their
    # first error are those of any other list, with and without a hook and
    # without the cycle check.
    for kwargs in ({}, {"object_hook": lambda v: str(v)}, {"check_circular": False}):
        if error is None:
            assert dumps(make(), **kwargs) == message
        elif error is ValueError and "cycle" in message and kwargs.get("check_circular") is False:
            continue
        else:
            with pytest.raises(error, match=message):
                dumps(make(), **kwargs)


def _shared_twice():
    inner = {"x": [1, (2,)]}
    return [inner, [inner, inner], {"a": inner}]


def _chain(depth):
    value = "leaf"
    for level in range(depth):
        value = {"k": value, "n": level} if level % 3 else [value, level] if level % 2 else [value]
    return value


# Without a hook, on an interpreter with a global lock, values are written by
# a walk of their own; with a hook (never called here) by the general one.
# Both give the same text and the same first error, for containers of every
# kind (subclasses, tuples, empty ones) at the start, middle and end of their
# parents, and containers closing several at once.
@pytest.mark.parametrize(
    ("make", "error"),  # error: an exception type, or the text (None: json's)
    [
        (lambda: [(), [], {}, ((),), [[]], {"a": {}}], None),
        (lambda: (ListSub([1, DictSub(a=(2, ListSub()))]), DictSub(), ()), '[[1,{"a":[2,[]]}],{},[]]'),
        (lambda: {"a": ({"b": [[[]]]},), "c": [{}, ((1,),)], "d": 1}, None),
        (lambda: [[[[1, 2], [3]], {"a": [[]]}], [[{"b": ({},)}]]], None),
        (lambda: [_chain(300), _chain(7), _chain(1)], None),
        (_shared_twice, None),
        (lambda: {StrSub("k"): [IntSub(3), FloatSub(2.5), StrSub("s")], 4: (None,)}, '{"k":[3,2.5,"s"],"4":[null]}'),
        (lambda: [vars(Attributes()), [vars(Attributes()), {"a": vars(Attributes())}]], None),
        (lambda: [[1, {"a": [2, (3, object())]}]], ValueError),
        (lambda: {"a": ({"b": 1}, {(): 1})}, ValueError),
        (lambda: [[], {"a": [float("inf")]}], ValueError),
    ],
)
def test_both_walks_agree(make, error):
    if not isinstance(error, type):
        expected = error or json.dumps(make(), separators=(",", ":"))
        assert dumps(make()) == dumps(make(), object_hook=lambda o: o) == expected
        assert dumpb(make(), check_circular=False) == expected.encode()
        return
    with pytest.raises(error) as own:
        dumps(make())
    with pytest.raises(error) as general:
        # An unsupported value is handed to the hook, whose result, the same
        # value, is then refused.
        dumps(make(), object_hook=lambda o: o)
    assert str(own.value) == str(general.value)


@pytest.mark.parametrize("pad", [490, 500, 505, 509, 8150, 8160])
def test_out_of_line_writes_across_growth(pad):
    # Keys and values written outside the main loop (int keys, bools as keys,
    # ints beyond a machine word, strings with escapes) land where the text
    # ends, also when they make the buffer move to new storage.
    value = {
        "p" * pad: 1,
        2**70: [True, 2**70, -(2**65)],
        True: 'q"\\\x1f' * 40,
        None: {7: 10**40},
        "e": "\u00e9\x01" * 30,
    }
    expected = json.dumps(value, separators=(",", ":"), ensure_ascii=False)
    assert dumps(value) == expected
    assert dumpb(value) == expected.encode()


def test_large_texts_alike_each_time():
    # The first storage of a size not met before in the process is copied
    # out, later ones as large are shrunk into the result: the same text.
    # A storage that grows takes the room the text before needed, which may
    # be too little or far too much (sizes falling and rising in turn).
    for n in (1 << 21, 1 << 21, 3 << 21, 1 << 21, 1 << 17, 1 << 21, 1 << 14, 1 << 18, 1 << 20):
        value = ["x" * 997, {"k": 1.5}] * (n // 1011)
        expected = json.dumps(value, separators=(",", ":"))
        assert dumps(value) == expected
        assert dumpb(value) == expected.encode()


def test_cycle_without_check_ends_in_memory_error():
    a = []
    a.append(a)
    with pytest.raises(MemoryError):
        dumps(a, check_circular=False)


def test_check_circular_off_writes_the_same_text():
    value = {"a": [1, 2, {"b": (3, 4.5)}], "c": "d"}
    assert dumps(value, check_circular=False) == dumps(value)


def test_deep_nesting_both_ways():
    depth = 1_000_000
    value = []
    for _ in range(depth):
        value = [value]
    for check in (True, False):
        assert dumpb(value, check_circular=check) == b"[" * (depth + 1) + b"]" * (depth + 1)
    # A shallow sibling after a deep branch must not be taken for a cycle.
    x = []
    for _ in range(300):
        x = [x, {}]
    assert dumps([x, x]).count("{}") == 600


class Opaque:
    def __init__(self, v):
        self.v = v


@pytest.mark.parametrize(
    ("hook", "value", "text"),
    [
        (lambda o: None, [object()], "[null]"),
        (lambda o: sorted(o), [{3, 2}], "[[2,3]]"),
        (lambda o: [o.v, Opaque(o.v + 1)] if o.v < 3 else o.v, Opaque(0), "[0,[1,[2,3]]]"),
        (lambda o: list(o), [{frozenset({1})}], "[[[1]]]"),
        (lambda o: o.decode(), {"k": b"v"}, '{"k":"v"}'),
        (lambda o: Fragment(b"7"), object(), "7"),
        (lambda o: 2**70, object(), str(2**70)),
    ],
)
def test_hook_results(hook, value, text):
    assert dumps(value, object_hook=hook) == text


def test_hook_is_called_once_per_value_and_not_for_supported_types():
    calls = []

    def hook(o):
        calls.append(o)
        return str(o)

    assert dumps([1, "a", 2.5, None, (), {}, Opaque], object_hook=hook) == (
        '[1,"a",2.5,null,[],{},"%s"]' % Opaque
    )
    assert calls == [Opaque]


def test_hook_returning_unsupported_value_names_its_type():
    with pytest.raises(ValueError, match=r"^cannot serialize type as JSON: <class 'set'>$"):
        dumps({1}, object_hook=ident)
    with pytest.raises(ValueError, match=r"Opaque'>$"):
        dumps(1j, object_hook=lambda o: Opaque(o))


def test_hook_exception_passes_unchanged():
    error = KeyError("mine")

    def hook(o):
        raise error

    with pytest.raises(KeyError) as info:
        dumps([1, object()], object_hook=hook)
    assert info.value is error


# The hooked object alone, or inside a container: free-threaded, the item
# after a container is fetched without the list's lock.
HOOKED_ITEM = pytest.mark.parametrize(
    ("wrap", "text"),
    [(lambda o: o, '"h"'), (lambda o: [o], '["h"]'), (lambda o: {"k": o}, '{"k":"h"}')],
    ids=["bare", "in a list", "in a dict"],
)


@HOOKED_ITEM
def test_hook_extending_the_list_being_written(wrap, text):
    items = [wrap(object()), [1]]

    def hook(o):
        items.append(2)
        items.append(object())
        return "h"

    assert dumps(items, object_hook=hook) == "[%s,[1]]" % text


@HOOKED_ITEM
@pytest.mark.parametrize("keep", [1, 2])
def test_hook_shrinking_the_list_being_written(wrap, text, keep):
    items = [wrap(object()), [1], 2, [3]]

    def hook(o):
        del items[keep:]
        return "h"

    assert dumps(items, object_hook=hook) == "[%s]" % ",".join([text, "[1]"][:keep])


# An empty list or dict, or a short list of scalars, met among a container's
# items is written at once (free-threaded: without a frame of its own), unless
# it is open already: an enclosing list that the hook empties or fills with
# scalars, and that is then met again, is still a cycle.
@pytest.mark.parametrize("change", [list.clear, lambda outer: outer.extend([1, 2])])
def test_hook_changing_an_enclosing_list_met_again(change):
    outer = []
    inner = [object(), [0], outer, {}, [], ()]

    def hook(o):
        del outer[:]
        change(outer)
        return "h"

    outer.append(inner)
    with pytest.raises(ValueError, match="^cycle detected$"):
        dumps(outer, object_hook=hook)
    outer[:] = [inner]
    text = dumps(outer, object_hook=hook, check_circular=False)
    assert text == '[["h",[0],%s,{},[],[]]]' % dumps(outer)


@pytest.mark.parametrize(
    ("change", "message"),
    [
        (lambda d: d.__setitem__("new", 1), "dictionary changed size during iteration"),
        (lambda d: d.pop("b"), "dictionary changed size during iteration"),
        (lambda d: (d.pop("a"), d.__setitem__("z", 1)), "dictionary keys changed during iteration"),
    ],
)
def test_hook_changing_the_dict_being_written(change, message):
    d = {"a": object(), "b": 2}
    changed = []

    def hook(o):
        if not changed:
            changed.append(change(d))
        return None

    with pytest.raises(RuntimeError, match=f"^{message}$"):
        dumps(d, object_hook=hook)


def rebuild_same_size(d):
    d.clear()
    d.update(x=1, a=2, y=3)


def rebuild_through_a_larger_table(d):
    d.clear()
    d.update((str(i), i) for i in range(100))
    for i in range(97):
        del d[str(i)]


def rebuild_keeping_the_next_slot(d):
    b = next(k for k in d if k == "b")  # the very key object the dict holds
    d.clear()
    d.update([("x", 1), (b, 2), ("a", 3)])


@pytest.mark.parametrize("rebuild", [rebuild_same_size, rebuild_through_a_larger_table, rebuild_keeping_the_next_slot])
@pytest.mark.parametrize("dump", [dumps, dumpb])
def test_hook_rebuilding_the_dict_at_the_same_size(rebuild, dump):
    # Whatever the table looks like afterwards, the text never names a key
    # twice or loses one: the call fails.
    d = {"a": object(), "b": object(), "c": 3}
    calls = []

    def hook(o):
        if not calls:
            rebuild(d)
        calls.append(o)
        return 1

    with pytest.raises(RuntimeError, match="^dictionary keys changed during iteration$"):
        dump(d, object_hook=hook)


def test_hook_may_rebind_values_of_the_dict_being_written():
    d = {"a": object(), "b": 2, "c": 3}

    def hook(o):
        d["b"] = [4]
        d["c"] = None
        return "h"

    assert dumps(d, object_hook=hook) == '{"a":"h","b":[4],"c":null}'


def test_hook_changing_an_outer_dict_while_an_inner_one_is_written():
    inner = {"p": object(), "q": 1}
    outer = {"first": inner, "second": 2, "third": 3}

    def hook(o):
        outer.clear()
        outer.update(second=5, z=0, third=6)
        return None

    with pytest.raises(RuntimeError, match="^dictionary keys changed during iteration$"):
        dumps(outer, object_hook=hook)


def _through_single_references():
    # A cycle whose members, but for the first, have one reference each.
    inner = []
    middle = {"x": inner}
    inner.append([middle])
    return [middle]


@pytest.mark.parametrize("tail", ["none", "type error", "cycle", "single-reference cycle"])
def test_containers_are_left_as_they_were_without_a_hook(tail):
    child = {"a": [1, 2], "b": ({"c": None},), "d": []}
    value = [child, child, [child], {"e": child}]
    if tail == "type error":
        value.append({1})
    elif tail == "cycle":
        value[3]["f"] = value
    elif tail == "single-reference cycle":
        value.append(_through_single_references())
    parts = [value, child, child["a"], child["b"], child["b"][0], child["d"], value[2], value[3]]
    before = [sys.getrefcount(p) for p in parts]
    for encode in (dumps, dumpb):
        if tail == "none":
            assert encode(value) == encode(json.loads(json.dumps(value)))
        else:
            expected = "cannot serialize" if tail == "type error" else "^cycle detected$"
            with pytest.raises(ValueError, match=expected):
                encode(value)
    assert [sys.getrefcount(p) for p in parts] == before


def test_references_are_released():
    import gc
    import weakref

    class Big(list):
        pass

    value = Big([Opaque(1), {"k": Opaque(2)}])
    ref = weakref.ref(value)
    assert dumps(value, object_hook=lambda o: None) == '[null,{"k":null}]'
    with pytest.raises(ValueError):
        dumps([value, {1}])
    before = sys.getrefcount(value)
    for _ in range(10):
        dumps(value, object_hook=lambda o: [o.v])
    assert sys.getrefcount(value) == before
    del value
    gc.collect()
    assert ref() is None


def test_unvalidated_fragment_in_dumps_and_dumpb():
    value = [Fragment(b"\xff", validate=False)]
    assert dumpb(value) == b"[\xff]"
    with pytest.raises(UnicodeDecodeError) as info:
        dumps(value)
    assert info.value.start == 1


class WideStr(str):
    pass


class Attributes:
    def __init__(self):
        self.a = 1
        self.b = [2]
        self.c = {"d": [[3]]}
        self.e = None


def dict_with_holes():
    d = {f"k{i}": i for i in range(40)}
    for i in range(0, 40, 3):
        del d[f"k{i}"]
    d["late"] = "x"
    return d


def dict_without_its_first_entries():
    d = {i: str(i) for i in range(20)}
    for i in range(10):
        del d[i]
    return d


# Dicts are read from their tables where the interpreter's layout is known:
# tables with deleted entries, keys of any type, values stored apart from the
# keys (an object's attributes), str subclass keys.
@pytest.mark.parametrize(
    "make",
    [
        dict_with_holes,
        dict_without_its_first_entries,
        lambda: {1: "a", "b": 2, 3: None} | {"c": [1]},
        lambda: vars(Attributes()),
        lambda: {WideStr("k"): 1, "j": 2},
        lambda: [dict_with_holes(), {}, {"x": dict_without_its_first_entries()}],
        # Inside a container, left for the frame's way in the middle of the walk.
        lambda: [vars(Attributes()), dict_with_holes() | {"late": [[1]], "last": 2}],
        lambda: [dict_without_its_first_entries() | {30: {"x": [[]]}, 31: 1}],
    ],
)
def test_dicts_of_every_table_layout(make):
    value = make()
    assert dumps(value) == json.dumps(value, separators=(",", ":"))


# Lists among a dict's values or a list's items: short lists of scalars
# (free-threaded, written at once, inside the dict's critical section), lists
# that turn out to hold a container, a big int or wide text after other items
# (written again from their start the general way), long ones, and dicts of
# one shape whose shared key holds such lists in turn.
@pytest.mark.parametrize(
    "value",
    [
        {"t": ["a", 1, 2.5, None, True, -(2**63)], "u": [], "v": {}, "w": [[]]},
        {"k": ["é", "日本", "\U0001F600", {"x": [1]}], "k2": ["é", "日本\\\""], "k3": [1, [2], 3]},
        {"n": [1, 10**30], "m": [2**64, "x"], "f": [1.5, 1e300, -0.0]},
        {"long": list(range(40)), "edge": [7] * 32, "over": [7] * 33},
        [{"k": [1, {"a": 2}], "j": [3]}, {"k": [4, 5], "j": [{}]}, {"k": ["é"], "j": [6]}] * 3,
        [[1, 2.5], [3, 4], [], [5, {"a": 1}], [6, 7], list(range(40)), ["é", "日本"], [8]],
        [[[1]], [2], [[3], 4], [5]],
    ],
)
def test_lists_among_values(value):
    expected = json.dumps(value, separators=(",", ":"), ensure_ascii=False)
    assert dumps(value) == expected
    assert dumpb(value) == expected.encode()


# dumps writes characters up to 0xFF one byte each and keeps the strings of
# wider ones apart until it makes the result in its final width: texts of
# every width, escapes inside wide strings, wide strings in a list of scalars
# that is written again by the general walk, Fragments of wide text.
AGREEING_VALUES = [
    None,
    "é",
    [1, {"a": "b\n"}],
    {"k": [2.5, -0.0]},
    ["é" * 40, "ÿ\x00"],
    ["日本" * 50, "é", "a\"b\\\n日", "\x1f\u0100"],
    ["\U0001F600" * 40, "日\t", "é", "\U0010FFFF\"\\"],
    {"日本": {"é": ["\U0001F600", "x"]}, WideStr("語"): WideStr("é日")},
    [["日本", "é", "\U0001F600", 1, {"a": "語"}], "後", ["é", 2, [3]]],
    [Fragment('["日本", "é", "\U0001F600"]'.encode()), Fragment('"é"'.encode()), "日"],
    ["\"" * 20 + "日" + "\n" * 20] * 40,
]


@pytest.mark.parametrize("value", AGREEING_VALUES)
def test_dumps_and_dumpb_agree(value):
    text = dumps(value)
    # Equal also in storage width: a str of a wider width than its characters
    # need would compare unequal.
    assert text == dumpb(value).decode()
    assert type(text) is str and type(dumpb(value)) is bytes


def test_unvalidated_fragment_among_wide_strings():
    value = ["日本", Fragment(b"\xff", validate=False), "\U0001F600", "é"]
    with pytest.raises(UnicodeDecodeError) as expected:
        dumpb(value).decode()
    with pytest.raises(UnicodeDecodeError) as info:
        dumps(value)
    assert (info.value.start, info.value.end, info.value.object) == (
        expected.value.start,
        expected.value.end,
        expected.value.object,
    )
    # A failure of the value that follows is raised instead.
    with pytest.raises(ValueError, match="cannot serialize type"):
        dumps(["日", Fragment(b"\xff", validate=False), object()])


@pytest.mark.parametrize("value", [["日", "\ud800"], {"日本": "é\udfff"}, ["😀", "a\udbff", 1]])
def test_lone_surrogate_after_wide_strings(value):
    with pytest.raises(UnicodeEncodeError):
        dumps(value)


def test_wide_strings_that_die_while_dumps_runs():
    # dumps reads wide strings when it makes its result, at the end: one that
    # a hook made and let go of meanwhile must still be there, runs between
    # escapes included.
    made = iter(range(10**6))
    value = [object() for _ in range(200)]
    out = dumps(value, object_hook=lambda o: "日本\n語%d\"\U0001F600" % next(made) * 3)
    made = iter(range(10**6))
    assert out == dumps([f"日本\n語{next(made)}\"\U0001F600" * 3 for _ in value])


@pytest.mark.parametrize("tail", [[], ["\ud800"], [object()]])
def test_dumps_leaves_wide_strings_as_it_found_them(tail):
    strings = ["日本\t" * 50, "é\U0001F600", "語"]
    before = [sys.getrefcount(s) for s in strings]
    try:
        dumps(strings + tail)
    except (UnicodeEncodeError, ValueError):
        assert tail
    assert [sys.getrefcount(s) for s in strings] == before


@pytest.mark.parametrize("size", [2, 511, 512, 513, 1025, 8159, 8160, 300_000])
@pytest.mark.parametrize("shape", ["one string", "many items"])
def test_dumpb_texts_of_every_length_around_the_buffer_growth(size, shape):
    # Short texts are copied out of the first block; longer ones are handed
    # over in the storage they grew in: both must be plain, exact bytes.
    if shape == "one string":
        value = "x" * (size - 2)
    else:
        value = ["ab"] * ((size - 2) // 5) + [1] * ((size - 2) % 5 // 2 + 1)
    expected = json.dumps(value, separators=(",", ":")).encode()
    out = dumpb(value)
    assert type(out) is bytes and out == expected
    assert hash(out) == hash(bytes(bytearray(expected))) and out + b"" == expected
    text, decoded = dumps(value), expected.decode()
    assert type(text) is str and text == decoded
    assert (sys.getsizeof(text), text.isascii(), hash(text)) == (sys.getsizeof(decoded), True, hash(decoded))


def test_dumpb_one_byte_result_is_the_shared_object():
    assert dumpb(5) is b"5x"[:1]


def reference_escape(text):
    out = []
    for ch in text:
        if ch in '"\\':
            out.append("\\" + ch)
        elif ord(ch) < 0x20:
            out.append("\\u%04x" % ord(ch))
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


@settings(max_examples=300, deadline=None)
@given(st.lists(st.sampled_from(['"', "\\", "\n", "\x00", "a" * 7, "b" * 40, "é", "€😀", "/"]), max_size=60).map("".join))
def test_escaping_matches_a_byte_by_byte_reference(text):
    assert dumps(text) == reference_escape(text)
    assert dumps({text: text}) == "{" + reference_escape(text) + ":" + reference_escape(text) + "}"


def test_integers_of_every_bit_length_match_str():
    import random

    rng = random.Random(5)
    values = [sign * (rng.getrandbits(bits) | (1 << (bits - 1))) for bits in range(1, 200) for sign in (1, -1)]
    values += [sign * (1 << bits) + delta for bits in (30, 60, 63, 64, 90) for sign in (1, -1) for delta in (-1, 0, 1)]
    assert dumps(values) == "[" + ",".join(map(str, values)) + "]"
    assert dumps({v: 0 for v in values}) == "{" + ",".join(f'"{v}":0' for v in values) + "}"
    as_values = {str(i): v for i, v in enumerate(values)}
    assert dumps(as_values) == "{" + ",".join(f'"{k}":{v}' for k, v in as_values.items()) + "}"


STR_PIECES = ["a", "plain ascii text ", '"', "\\", "\n", "\x00", "\x1f", "\x7f", "\x80", "\xe9", "\xff",
              "\u0100", "\u07ff", "\u0800", "\u20ac", "\uffff", "\U00010000", "\U0001f600", "\U0010ffff"]


@settings(max_examples=300)
@given(st.lists(st.sampled_from(STR_PIECES) | st.text(max_size=40), max_size=60))
def test_non_ascii_strings_from_their_own_storage(pieces):
    # Fresh strings (no UTF-8 form attached) of every storage width, escapes at
    # every offset, long runs of plain ASCII among them.
    text = "".join(pieces)
    if any(0xD800 <= ord(c) < 0xE000 for c in text):
        return
    size = sys.getsizeof(text)
    quoted = '"' + "".join(
        '\\"' if c == '"' else "\\\\" if c == "\\" else "\\u%04x" % ord(c) if c < " " else c for c in text
    ) + '"'
    assert dumps({text: [text]}) == "{%s:[%s]}" % (quoted, quoted)
    assert dumpb([text]) == ("[%s]" % quoted).encode()
    # Nothing is left on the string: no UTF-8 copy attached by the encoder.
    assert sys.getsizeof(text) == size


@pytest.mark.parametrize("widest", ["\xe9", "\u0100", "\u65e5", "\U0001f600"])
@pytest.mark.parametrize("filler", ["ab", "\xe9\xff", "\u03b1\u07ff", "\u65e5\uffff", "a\U0001f600"])
def test_every_special_character_at_every_offset_of_a_block(widest, filler):
    # Every offset of strings of every length up to two 16-character blocks and
    # a part of one, stored with 1, 2 and 4 bytes per character, among
    # characters of each width; dumpb writes these fresh strings from their
    # own storage.
    if max(filler) > widest:
        pytest.skip("the filler is wider than the string")
    specials = ['"', "\\", "\x00", "\x1f", "\x20", "\x7f", "\x80", "\xbf", "\xc0", "\xff", "\u0100",
                "\u07ff", "\u0800", "\ud7ff", "\ud800", "\udbff", "\udc00", "\udfff", "\ue000", "\uffff",
                "\U00010000", "\U0010ffff"]
    for special in specials:
        if special > widest:
            continue
        for length in range(1, 41):
            body = (filler * 20)[: length - 1]
            for at in range(length):
                text = widest + body[:at] + special + body[at:]
                if "\ud800" <= special <= "\udfff":
                    with pytest.raises(UnicodeEncodeError) as expected:
                        text.encode()
                    with pytest.raises(UnicodeEncodeError) as info:
                        dumpb(["x" * 600, text])
                    assert str(info.value) == str(expected.value)
                    continue
                quoted = '"%s"' % "".join(
                    '\\"' if c == '"' else "\\\\" if c == "\\" else "\\u%04x" % ord(c) if c < " " else c for c in text
                )
                assert dumps(text) == quoted, (special, length, at)
                assert dumpb(text) == quoted.encode(), (special, length, at)


@pytest.mark.parametrize("text", ["\ud800", "ab\udfff", "\xe9" * 20 + "\udc00", "\U0001f600\ud83d"])
def test_lone_surrogates_raise_the_interpreters_error(text):
    with pytest.raises(UnicodeEncodeError) as info:
        dumps([1, text])
    with pytest.raises(UnicodeEncodeError) as expected:
        text.encode()
    assert str(info.value) == str(expected.value)
    with pytest.raises(UnicodeEncodeError):
        dumpb({text: 1})

