"""Fragment: the class itself, validation, and emission by the encoder."""

import subprocess
import sys

import pytest

from support import location_error
from tamsel import Fragment, dumpb, dumps


def test_class_properties():
    assert Fragment.__module__ == "builtins"
    assert Fragment.__name__ == Fragment.__qualname__ == "Fragment"
    assert Fragment.__base__ is object
    assert not hasattr(Fragment(b"1"), "__dict__")
    assert "__weakref__" not in dir(Fragment)
    assert Fragment.__flags__ & (1 << 14) == 0  # not garbage-collected
    assert Fragment.__flags__ & (1 << 10) == 0  # not a base type
    with pytest.raises(TypeError, match="is not an acceptable base type"):
        type("Sub", (Fragment,), {})
    with pytest.raises(AttributeError):
        Fragment(b"1").contents = b"2"
    fragment = Fragment(b"1")
    assert fragment == fragment and fragment != Fragment(b"1")
    assert hash(fragment) == object.__hash__(fragment)


@pytest.mark.parametrize(
    ("data", "message", "position"),
    [
        (b"", "unexpected EOF", 0),
        (b"   ", "unexpected EOF", 3),
        (b"[1,]", "expected a JSON value", 3),
        (b"nul", "expected null", 1),
        (b'{"a":1} x', "expected EOF", 8),
        (b"1e400", "invalid number", 5),
        (b'["\xff"]', "invalid UTF-8 encoding", 4),
    ],
)
def test_validation_errors(data, message, position):
    assert location_error(Fragment, data) == (message, position)


@pytest.mark.parametrize(
    ("data", "limit", "accepted"),
    [(b"5", 1, False), (b"[]", 2, True), (b"[0]", 2, False), (b"[[0]]", 3, False), (b"[[]]", 3, True)],
)
def test_depth_limit(data, limit, accepted):
    if accepted:
        Fragment(data, depth_limit=limit)
    else:
        assert location_error(Fragment, data, depth_limit=limit)[0] == "depth limit exceeded"
    Fragment(data, validate=False, depth_limit=limit)  # not validated: the limit plays no part


def test_long_integer_accepted_without_conversion():
    digits = "9" * 10_000
    Fragment(digits.encode())
    Fragment(f"[-{digits}, 0.{digits}e-3]".encode())


@pytest.mark.parametrize(
    ("value", "text"),
    [
        ([Fragment(b" [1, 2] "), 3], b"[ [1, 2] ,3]"),
        ({"a": Fragment(b'{"b" : null}')}, b'{"a":{"b" : null}}'),
        (Fragment(b"not json", validate=False), b"not json"),
        ((Fragment(b"", validate=False),), b"[]"),
        ([Fragment(b"1", validate=False), Fragment(b"2", validate=False)], b"[1,2]"),
    ],
)
def test_emitted_verbatim(value, text):
    assert dumpb(value) == text
    assert dumps(value) == text.decode()


def test_bytes_subclass_contents_emitted_without_its_methods():
    class Odd(bytes):
        def __bytes__(self):
            raise AssertionError("called")

        def decode(self, *args):
            raise AssertionError("called")

    assert dumpb([Fragment(Odd(b"[1]"))]) == b"[[1]]"


def test_fragment_holds_and_releases_its_bytes():
    data = bytes(bytearray(b"[1, 2, 3] "))  # not a constant: those may be immortal
    before = sys.getrefcount(data)
    fragments = [Fragment(data) for _ in range(10)]
    assert sys.getrefcount(data) == before + 10
    with pytest.raises(ValueError):
        Fragment(data + b",")
    del fragments
    assert sys.getrefcount(data) == before


@pytest.mark.parametrize(
    ("text", "finite"),
    [
        ("1.7976931348623157e308", True),
        ("1.7976931348623159e308", False),
        ("-1.7976931348623159E+308", False),
        ("0.1e309", True),
        ("10e307", True),
        ("100e307", False),
        ("0.000001e314", True),
        ("0.00017976931348623159e312", False),
        ("0.00017976931348623157e312", True),
        # Halfway between the largest double and 2**1024 rounds to infinity.
        (str(2**1024 - 2**970 - 1) + ".5", True),
        (str(2**1024 - 2**970) + ".0", False),
        ("1e99999999999999999999", False),
        ("-1e-99999999999999999999", True),
        ("9" * 400 + "e-91", False),
        ("9" * 400 + "e-92", True),
    ],
)
def test_floats_refused_exactly_when_they_overflow(text, finite):
    import json

    assert (abs(json.loads(text)) != float("inf")) == finite  # the reference
    if finite:
        Fragment(text.encode())
        Fragment(f"[{text}]".encode())
    else:
        assert location_error(Fragment, text.encode()) == ("invalid number", len(text))


def test_instance_without_contents_fails_the_call():
    # The type is mutable: object.__new__ can make an instance that the
    # constructor never filled. In a child: the type stays changed.
    code = """if True:
        import tamsel
        tamsel.Fragment.__new__ = lambda cls, *a, **k: object.__new__(cls)
        empty = tamsel.Fragment(b"1")
        for dump in (tamsel.dumps, tamsel.dumpb):
            try:
                dump([1, empty])
            except TypeError as e:
                print(e)
        del empty
    """
    done = subprocess.run([sys.executable, "-W", "ignore", "-c", code], capture_output=True, text=True)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout.splitlines() == ["Fragment has no contents: it was not made by Fragment()"] * 2


def test_cycle_through_a_bytes_subclass_is_collected():
    import gc

    class B(bytes):
        pass

    for _ in range(100):
        b = B(b"[1]")
        b.frag = Fragment(b)
        assert dumps([b.frag]) == "[[1]]"
    del b
    gc.collect()
    assert not any(type(o) is B for o in gc.get_objects())
