"""The decoder's structure: literals, arrays, objects, whitespace, depth, hooks,
and the kind and byte position of every structural failure."""

import gc
import sys
import sysconfig
import weakref

import pytest

import tamsel
from support import location_error
from tamsel import Fragment, loadb, loads


def validate(data, **kwargs):
    return Fragment(data, **kwargs)


PARSERS = [
    pytest.param(loads, id="loads-str"),
    pytest.param(lambda text, **kw: loadb(text.encode(), **kw), id="loadb-bytes"),
    pytest.param(lambda text, **kw: validate(text.encode(), **kw), id="fragment"),
]


@pytest.mark.parametrize(
    ("text", "value"),
    [
        ("null", None),
        ("true", True),
        ("false", False),
        ("[]", []),
        ("  [ ]  ", []),
        ("{}", {}),
        ("{ }", {}),
        ("\t\r\n [true,false , null,[[]], {} ]\n", [True, False, None, [[]], {}]),
        ('{"a":{"b":[null]}}', {"a": {"b": [None]}}),
        ('{"a":1,"a":2}', {"a": 2}),
        ('[{"a": [true]}, {"b": {}}]', [{"a": [True]}, {"b": {}}]),
    ],
)
def test_values(text, value):
    assert loads(text) == value
    assert loadb(text.encode()) == value
    validate(text.encode())


@pytest.mark.parametrize("parse", PARSERS)
@pytest.mark.parametrize(
    ("text", "message", "position"),
    [
        ("", "unexpected EOF", 0),
        ("   ", "unexpected EOF", 3),
        ("[", "unexpected EOF", 1),
        ("[ ", "unexpected EOF", 2),
        ("{", "unexpected EOF", 1),
        ("{  ", "unexpected EOF", 3),
        ("[null,", "unexpected EOF", 6),
        ("[null", "unexpected EOF", 5),
        ('{"a":', "unexpected EOF", 5),
        ('{"a": ', "unexpected EOF", 6),
        ('{"a":null', "unexpected EOF", 9),
        ("\ufeff[]", "expected a JSON value", 0),
        ("\x0c[]", "expected a JSON value", 0),
        ("\x00", "expected a JSON value", 0),
        ("True", "expected a JSON value", 0),
        ("[,", "expected a JSON value", 1),
        ("[null,]", "expected a JSON value", 6),
        ("+1", "expected a JSON value", 0),
        (".5", "expected a JSON value", 0),
        ("nul", "expected null", 1),
        ("nulx", "expected null", 1),
        ("tru", "expected true", 1),
        ("truE", "expected true", 1),
        ("fals", "expected false", 1),
        ("[fal]", "expected false", 2),
        ("nullx", "expected EOF", 4),
        ("null null", "expected EOF", 5),
        ("[] ]", "expected EOF", 3),
        ("[null true]", "expected list item", 7),
        ("[null}", "expected list item", 6),
        ("{null:1}", "expected map item", 2),
        ("{]", "expected map item", 2),
        ('{"a" 1}', "expected map item", 5),
        ('{"a"', "expected map item", 4),
        ('{"a"  ', "expected map item", 6),
        ('{"a":null,}', "expected map item", 10),
        ('{"a":null,', "expected map item", 10),
        ('{"a":null, ', "expected map item", 11),
        ('{"a":null x', "expected map item", 11),
        ('{"a":null]', "expected map item", 10),
        ('{"a":null,null}', "expected map item", 10),
    ],
)
def test_structural_failures(parse, text, message, position):
    assert location_error(parse, text) == (message, position)


@pytest.mark.parametrize("parse", PARSERS)
@pytest.mark.parametrize(
    ("text", "limit", "position"),
    [
        ("null", 1, 0),
        ("", 1, 0),  # the depth check comes before the end-of-input check
        ("[null]", 2, 1),
        ("[ [null]]", 3, 3),
        ("[[]]", 2, 1),
        ('{"a":{"b":null}}', 3, 10),
        ('{"a": ', 2, 6),
        ("[[null]]", 3, 2),
    ],
)
def test_depth_limit_exceeded(parse, text, limit, position):
    assert location_error(parse, text, depth_limit=limit) == ("depth limit exceeded", position)


@pytest.mark.parametrize(
    ("text", "limit"),
    [("null", 2), ("[]", 2), ("{}", 2), ("[[]]", 3), ("[[null]]", 4), ('{"a":{"b":null}}', 4)],
)
def test_depth_limit_accepts(text, limit):
    loads(text, depth_limit=limit)
    validate(text.encode(), depth_limit=limit)


def test_positions_count_utf8_bytes():
    # A two-byte and a three-byte character before the error: byte offsets, not
    # character indices (which would be one and two less).
    assert location_error(loads, '[{"\u00e9":null} x]') == ("expected list item", 14)
    assert location_error(loads, '{"\u20ac":nul}') == ("expected null", 8)


def test_deep_nesting_does_not_use_the_machine_stack():
    depth = 1_000_000
    value = loads("[" * depth + "]" * depth)
    for _ in range(depth - 1):
        (value,) = value
    assert value == []
    validate(b"[" * depth + b"]" * depth)
    obj = '{"a":' * depth + "null" + "}" * depth
    assert loads(obj) is not None
    assert location_error(loads, "[" * depth) == ("unexpected EOF", depth)


def test_fresh_containers():
    first, second = loads("[[],[]]")
    assert first is not second
    assert loads("{}") is not loads("{}")


@pytest.mark.parametrize("text", ["[]", "[ ]", "[1]", "[1,2,3]", "[" + "0," * 16 + "0]", "[[1,2],[[3]],[],{\"a\":[4]}]"])
def test_lists_hold_exactly_their_items(text):
    # The same storage as a list made at once with its length, at every level,
    # and the list behaves as any other afterwards.
    value = loads(text)
    stack = [value]
    while stack:
        item = stack.pop()
        if isinstance(item, dict):
            stack.extend(item.values())
        elif isinstance(item, list):
            assert sys.getsizeof(item) == sys.getsizeof([None] * len(item)), text
            stack.extend(item)
    value.extend(range(100))
    del value[:50]
    value.append(value)
    assert len(value) == len(loads(text)) + 51


class TestObjectHook:
    def test_called_innermost_first_for_every_object(self):
        seen = []

        def record(d):
            seen.append(dict(d))
            return None

        assert loads('{"a":{}}', object_hook=record) is None
        assert seen == [{}, {"a": None}]

    def test_result_replaces_the_dict(self):
        result = loads('[{"x":[]}, {}, []]', object_hook=lambda d: ("obj", len(d)))
        assert result == [("obj", 1), ("obj", 0), []]

    def test_same_dict_may_be_returned(self):
        assert loads('{"a":{}}', object_hook=lambda d: d) == {"a": {}}

    def test_exception_gets_the_location(self):
        def fail(d):
            raise KeyError("x")

        message, position = location_error(loads, '[null, {} ]', object_hook=fail, exc_type=KeyError)
        assert position == 9

    def test_existing_notes_are_kept(self):
        def fail(d):
            error = RuntimeError("boom")
            error.add_note("first")
            raise error

        with pytest.raises(RuntimeError) as info:
            loads("{}", object_hook=fail)
        assert info.value.__notes__ == ["first", "at input location 2"]

    def test_broken_add_note_leaves_the_exception_without_note(self):
        class NoNotes(Exception):
            def add_note(self, note):
                raise TypeError("no")

        def fail(d):
            raise NoNotes()

        with pytest.raises(NoNotes) as info:
            loads("{}", object_hook=fail)
        assert not hasattr(info.value, "__notes__")


class TestReferences:
    """Failing parses release everything they hold, exactly once."""

    def test_hook_results_freed_after_a_later_failure(self):
        made = []

        class Marker:
            pass

        def make(d):
            marker = Marker()
            made.append(weakref.ref(marker))
            return marker

        for text in ['[{}, {}, x]', '{"a":{}, "b":[{}], "c":', '[[{}], {"a":[{}]}, nul]']:
            made.clear()
            with pytest.raises(ValueError):
                loads(text, object_hook=make)
            gc.collect()
            assert made and all(ref() is None for ref in made), text

    def test_shared_objects_keep_their_counts(self):
        shared = {"k": 1}
        hook_calls = []

        def share(d):
            hook_calls.append(1)
            return shared

        texts = ['[{}, {}, {}', '[{}, {"a": {}}, {} x', '{"a":{}, "b":{}, "c":nul}', "[{}]]"]
        before = sys.getrefcount(shared), sys.getrefcount(None), sys.getrefcount(True)
        for _ in range(50):
            for text in texts:
                with pytest.raises(ValueError):
                    loads(text, object_hook=share)
                with pytest.raises(ValueError):
                    loads(text.replace("{}", "[true, null]"))
        after = sys.getrefcount(shared), sys.getrefcount(None), sys.getrefcount(True)
        assert hook_calls
        assert after[0] == before[0]
        # Immortal singletons report a fixed count; mortal ones must balance.
        assert after[1:] == before[1:]

    def test_failing_parses_leave_no_lists_behind(self):
        def lists():
            gc.collect()
            return sum(type(o) is list for o in gc.get_objects())

        texts = ["[1, [2, [3", "[[], [[]], x]", '{"a": [[1], [2, [', "[" * 40, "[[[[[]]]]]]"]
        before = lists()
        for _ in range(20):
            for text in texts:
                for limit in (None, 3):
                    with pytest.raises(ValueError):
                        loads(text, depth_limit=limit)
        assert lists() == before

    def test_hook_filling_an_unfinished_list(self):
        # A hook can find the decoder's unfinished lists through the collector
        # and put things in them: what it put there is its own, the lists get
        # their items, and nothing leaks.
        class Marker:
            pass

        made = []
        before = set()

        def hook(d):
            for o in gc.get_objects():
                if type(o) is list and not o and id(o) not in before:
                    marker = Marker()
                    made.append(weakref.ref(marker))
                    o.append(marker)
            return d

        for _ in range(5):
            before.clear()
            before.update(id(o) for o in gc.get_objects() if type(o) is list)
            before.add(id(made))
            assert loads('[[1, {"a": [2, {}]}], [3]]', object_hook=hook) == [[1, {"a": [2, {}]}], [3]]
        gc.collect()
        # Free-threaded, the lists are made at `]`: there is nothing to find.
        assert made or sysconfig.get_config_var("Py_GIL_DISABLED")
        assert all(ref() is None for ref in made)

    def test_successful_parse_gives_sole_ownership(self):
        value = loads("[[], {}]")
        reference = [[], {}]
        assert sys.getrefcount(value) == sys.getrefcount(reference)
        assert sys.getrefcount(value[0]) == sys.getrefcount(reference[0])
        assert sys.getrefcount(value[1]) == sys.getrefcount(reference[1])
