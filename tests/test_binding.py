"""Argument matching and conversion for the five callables, with their messages."""

import sys

import pytest

import tamsel
from tamsel import Fragment, dumpb, dumps, loadb, loads


def hook(value):
    return value


class WithMethod:
    def method(self, value):
        return value


class Indexable:
    def __index__(self):
        return 3


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda: loads(), "loads() missing 1 required positional argument: 'json'"),
        (lambda: Fragment(), "Fragment.__new__() missing 1 required positional argument: 'bytes'"),
        (lambda: dumps(1, 2), "dumps() takes 1 positional arguments but 2 were given"),
        # Too many positional arguments is reported before any keyword is looked at.
        (lambda: dumps(1, 2, indent=3), "dumps() takes 1 positional arguments but 2 were given"),
        (lambda: dumpb(None, indent=2), "dumpb() got an unexpected keyword argument 'indent'"),
        # An unexpected keyword is reported before the missing argument.
        (lambda: loads(indent=2), "loads() got an unexpected keyword argument 'indent'"),
        (lambda: loadb("1", json="1"), "loadb() got multiple values for argument 'json'"),
        (
            lambda: Fragment(b"1", bytes=b"2"),
            "Fragment.__new__() got multiple values for argument 'bytes'",
        ),
        (
            lambda: loads("1", **{"depth_limit": 2, "\udc80": 1}),
            "loads() got an unexpected keyword argument '\udc80'",
        ),
        (
            lambda: dumps(None, object_hook=print),
            "argument 'object_hook': 'builtin_function_or_method' object cannot be cast as 'function'",
        ),
        (
            lambda: loads("1", object_hook=WithMethod().method),
            "argument 'object_hook': 'method' object cannot be cast as 'function'",
        ),
        (
            lambda: loads("1", object_hook=WithMethod),
            "argument 'object_hook': 'type' object cannot be cast as 'function'",
        ),
        (
            lambda: dumps(None, check_circular=None),
            "argument 'check_circular': 'NoneType' object cannot be cast as 'bool'",
        ),
        (
            lambda: dumps(None, check_circular=1),
            "argument 'check_circular': 'int' object cannot be cast as 'bool'",
        ),
        (
            lambda: Fragment("1"),
            "argument 'bytes': 'str' object cannot be cast as 'bytes'",
        ),
        (
            lambda: Fragment(bytearray(b"1")),
            "argument 'bytes': 'bytearray' object cannot be cast as 'bytes'",
        ),
        (
            lambda: Fragment(b"1", validate=0),
            "argument 'validate': 'int' object cannot be cast as 'bool'",
        ),
        (lambda: loads(1), "expected a str or bytes"),
        (lambda: loads(bytearray(b"1")), "expected a str or bytes"),
        (lambda: loads(memoryview(b"1")), "expected a str or bytes"),
        # Keyword arguments are converted before the input's type is judged.
        (
            lambda: loads(1, object_hook=print),
            "argument 'object_hook': 'builtin_function_or_method' object cannot be cast as 'function'",
        ),
    ],
)
def test_type_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
    assert not hasattr(info.value, "__notes__")


@pytest.mark.parametrize(
    ("limit", "exc_type", "message"),
    [
        (0, ValueError, "invalid zero value"),
        (False, ValueError, "invalid zero value"),
        (-1, OverflowError, None),
        (2**64, OverflowError, None),
        (1.0, TypeError, "argument 'depth_limit': 'float' object cannot be interpreted as an integer"),
        ("3", TypeError, "argument 'depth_limit': 'str' object cannot be interpreted as an integer"),
    ],
)
def test_depth_limit_refused(limit, exc_type, message):
    for call in (lambda: loads("1", depth_limit=limit), lambda: Fragment(b"1", depth_limit=limit)):
        with pytest.raises(exc_type) as info:
            call()
        assert type(info.value) is exc_type
        if message is not None:
            assert str(info.value) == message
        if exc_type is not TypeError:  # only TypeError gets the argument prefix
            assert not str(info.value).startswith("argument")


@pytest.mark.parametrize("limit", [2**64 - 1, Indexable(), 5])
def test_depth_limit_accepted(limit):
    assert loads("[]", depth_limit=limit) == []


def test_true_depth_limit_is_one():
    with pytest.raises(ValueError, match="depth limit exceeded"):
        loads("5", depth_limit=True)


def test_zero_depth_limit_fails_before_the_input_is_judged():
    with pytest.raises(ValueError, match="invalid zero value"):
        loads(1, depth_limit=0)
    # Converted even when there is nothing to validate.
    with pytest.raises(ValueError, match="invalid zero value"):
        Fragment(b"not json", validate=False, depth_limit=0)


def test_first_parameter_by_keyword():
    assert loads(json="[]") == []
    assert loadb(json=b"[]", depth_limit=None, object_hook=None) == []
    assert isinstance(Fragment(bytes=b"[]", validate=True), Fragment)


def test_hook_kinds():
    assert loads("{}", object_hook=lambda d: 1) == 1
    assert loads("{}", object_hook=hook) == {}

    class Holder:
        def method(value):
            return "from class"

    # A function taken from the class body is a plain function.
    assert loads("{}", object_hook=Holder.method) == "from class"


def test_bytes_subclass_accepted():
    class Sub(bytes):
        pass

    assert isinstance(Fragment(Sub(b"[]")), Fragment)


def test_numpy_bool_flag():
    numpy = pytest.importorskip("numpy")
    with pytest.raises(ValueError):
        Fragment(b"[", validate=numpy.bool_(True))
    assert isinstance(Fragment(b"[", validate=numpy.bool_(False)), Fragment)


def test_binding_keeps_reference_counts():
    value = [object()]
    before = sys.getrefcount(value)
    for _ in range(100):
        with pytest.raises(TypeError):
            dumps(value, 1)
        with pytest.raises(TypeError):
            Fragment(b"1", validate=None)
    assert sys.getrefcount(value) == before
