"""Reference-leak hunt, run by tools/leaks on the debug build 3.13td.

Every public operation, on its success path and on each failure path, runs many
times; the interpreter's total reference count (sys.gettotalrefcount) and its
count of allocated memory blocks (sys.getallocatedblocks) must not grow. The
method is CPython's own (regrtest -R): warm-up rounds first, then measured
rounds; a case leaks when every measured round grew (a leak of one reference
per call shows as CALLS references per round).

Usage: python leak_hunt.py [--rounds N] [--calls N] [-k SUBSTRING] [-v]
"""

import argparse
import enum
import gc
import sys

import tamsel

if not hasattr(sys, "gettotalrefcount"):
    sys.exit("leak_hunt.py needs a debug build of the interpreter (--with-pydebug)")


def expect(exc_type, call, *args, **kwargs):
    """The call must raise exc_type (or a subclass); anything else is a bug."""

    def run():
        try:
            call(*args, **kwargs)
        except exc_type:
            return
        raise AssertionError(f"{call.__name__}{args!r:.60} did not raise {exc_type.__name__}")

    return run


def ok(call, *args, **kwargs):
    return lambda: call(*args, **kwargs)


class Color(enum.IntEnum):
    RED = 1


class Name(str, enum.Enum):
    A = "a"


def to_list_hook(value):
    if isinstance(value, (set, frozenset)):
        return sorted(value)
    if isinstance(value, complex):
        return [value.real, value.imag]
    raise TypeError("unsupported")


def raising_hook(value):
    raise KeyError("hook")


def object_pairs(d):
    return {"wrapped": d}


def failing_object_hook(d):
    raise KeyError("x")


def identity_hook(value):
    return value  # returns the unsupported value again: the encoder must fail


def dict_changed_by_hook():
    """The hook adds a key to the dict being written: the documented RuntimeError."""
    d = {"a": 1, "s": {1}, "b": 2}

    def hook(value):
        d["new"] = 1
        return 0

    tamsel.dumps([d], object_hook=hook)


class Text(str):
    pass


DEEP = "[" * 200 + "]" * 200
NESTED = '{"a": [1, 2.5, "x\\n\\u00e9\\ud83d\\ude00", null, true, false, {"b": {}}, []], "c": -12345678901234567890123}'
BIG_INT = "9" * 5000  # beyond the default conversion limit of 4300 digits
frag = tamsel.Fragment(b'{"f": [1, 2]}')
cycle = []
cycle.append(cycle)
dict_cycle = {}
dict_cycle["self"] = dict_cycle

CASES = {
    # loads / loadb: success
    "loads ok nested": ok(tamsel.loads, NESTED),
    "loadb ok nested": ok(tamsel.loadb, NESTED.encode()),
    "loads ok deep": ok(tamsel.loads, DEEP),
    "loads ok big ints and floats": ok(tamsel.loads, "[18446744073709551616, -9223372036854775809, 1.5e300, -0.0, 1e-400]"),
    "loads ok object_hook": ok(tamsel.loads, NESTED, object_hook=object_pairs),
    "loads ok depth_limit": ok(tamsel.loads, NESTED, depth_limit=10),
    "loads ok long escaped string": ok(tamsel.loads, '"' + "x" * 100 + "\\n\\u00e9\\ud83d\\ude00" * 300 + '"'),
    "loads ok large array": ok(tamsel.loadb, b"[" + b'"s",1.5,' * 2000 + b"null]"),
    "loads ok large object": ok(tamsel.loadb, b"{" + b"".join(b'"k%d":[%d],' % (i, i) for i in range(1000)) + b'"z":{}}'),
    "loads ok str subclass": ok(tamsel.loads, Text('["x"]')),
    # loads / loadb: each failure kind, also deep inside half-built containers
    "loads UnexpectedEof": expect(ValueError, tamsel.loads, '[1, {"a": [2, "x"'),
    "loads ExpectedEof": expect(ValueError, tamsel.loads, '{"a": [1]} x'),
    "loads ExpectedLiteral": expect(ValueError, tamsel.loads, '[{"a": [nul'),
    "loads ExpectedListItem": expect(ValueError, tamsel.loads, '[{"a": [1 2]}]'),
    "loads ExpectedMapItem colon": expect(ValueError, tamsel.loads, '[{"a" 1}]'),
    "loads ExpectedMapItem key": expect(ValueError, tamsel.loads, '[{"a": 1, 2: 3}]'),
    "loads ExpectedMapItem after value": expect(ValueError, tamsel.loads, '[{"a": 1 "b"}]'),
    "loads ExpectedMapItem trailing": expect(ValueError, tamsel.loads, '[{"a": 1,}]'),
    "loads ExpectedDigit": expect(ValueError, tamsel.loads, '[{"a": ["x", -a]}]'),
    "loads ExpectedValue": expect(ValueError, tamsel.loads, '[{"a": ["x", ,]}]'),
    "loads InvalidEscape": expect(ValueError, tamsel.loads, '[{"a": ["x", "ab\\x"]}]'),
    "loads InvalidEscape in key": expect(ValueError, tamsel.loads, '[{"a": 1, "b\\ud800": 2}]'),
    "loads InvalidNumber": expect(ValueError, tamsel.loads, '[{"a": ["x", 1e400]}]'),
    "loads UnescapedControl": expect(ValueError, tamsel.loads, '[{"a": ["x", "a\nb"]}]'),
    "loads UnescapedControl escaped": expect(ValueError, tamsel.loads, '[{"a": ["x", "\\n\nb"]}]'),
    "loads UnexpectedEof in long escaped string": expect(ValueError, tamsel.loads, '["' + "\\n" * 1000),
    "loads failure after a large array": expect(ValueError, tamsel.loadb, b'[{"a": [' + b'"s",1.5,' * 2000 + b"x]}]"),
    "loads UnexpectedEof deep": expect(ValueError, tamsel.loads, '[{"a": ' * 300),
    "loads DepthLimitExceeded": expect(ValueError, tamsel.loads, DEEP, depth_limit=50),
    "loadb invalid UTF-8": expect(UnicodeDecodeError, tamsel.loadb, b'[{"a": ["x", "\xff"]}]'),
    "loadb invalid UTF-8 escaped": expect(UnicodeDecodeError, tamsel.loadb, b'[{"a": ["x", "\\n\xff"]}]'),
    "loads int over the digit limit": expect(ValueError, tamsel.loads, "[{\"a\": [\"x\", " + BIG_INT + "]}]"),
    "loads object_hook raises": expect(KeyError, tamsel.loads, '[{"a": [{"b": 1}]}]', object_hook=failing_object_hook),
    "loads str without UTF-8": expect(UnicodeEncodeError, tamsel.loads, '"\ud800"'),
    "loads wrong input type": expect(TypeError, tamsel.loads, bytearray(b"1")),
    "loads depth_limit zero": expect(ValueError, tamsel.loads, "1", depth_limit=0),
    "loads depth_limit negative": expect((TypeError, ValueError, OverflowError), tamsel.loads, "1", depth_limit=-1),
    "loads depth_limit not int": expect(TypeError, tamsel.loads, "1", depth_limit="x"),
    "loads object_hook not a function": expect(TypeError, tamsel.loads, "1", object_hook=print),
    "loads unknown keyword": expect(TypeError, tamsel.loads, "1", nope=1),
    "loads missing argument": expect(TypeError, tamsel.loads),
    "loads too many positional": expect(TypeError, tamsel.loads, "1", "2"),
    # dumps / dumpb: success
    "dumps ok nested": ok(tamsel.dumps, tamsel.loads(NESTED)),
    "dumpb ok nested": ok(tamsel.dumpb, tamsel.loads(NESTED)),
    "dumps ok scalars": ok(tamsel.dumps, [None, True, False, 0, -1, 2**63, -(2**63), 2**200, 1.5, -0.0, 1e300, "é\n\"\\"]),
    "dumps ok tuples and keys": ok(tamsel.dumps, ({1: 2, True: 3, None: 4, "s": (1, 2), Color.RED: Name.A, Name.A: Color.RED},)),
    "dumps ok fragment": ok(tamsel.dumps, [frag, {"f": frag}]),
    "dumps ok hook": ok(tamsel.dumps, [{1, 2}, frozenset(), 1j], object_hook=to_list_hook),
    "dumps ok check_circular false": ok(tamsel.dumps, [[1], {"a": [2]}], check_circular=False),
    "dumps ok deep": ok(tamsel.dumps, tamsel.loads(DEEP)),
    "dumps ok wide dict": ok(tamsel.dumps, {str(i): [i] for i in range(100)}),
    # dumps / dumpb: failure paths, also deep inside open containers
    "dumps unsupported type": expect(ValueError, tamsel.dumps, [{"a": [1, object()]}]),
    "dumpb unsupported type": expect(ValueError, tamsel.dumpb, [{"a": [1, object()]}]),
    "dumps unsupported key": expect(ValueError, tamsel.dumps, [{"a": {1.5: 0}}]),
    "dumps cycle list": expect(ValueError, tamsel.dumps, [1, cycle]),
    "dumps cycle dict": expect(ValueError, tamsel.dumps, {"x": dict_cycle}),
    "dumps nan": expect(ValueError, tamsel.dumps, [{"a": float("nan")}]),
    "dumps inf": expect(ValueError, tamsel.dumps, [{"a": [float("inf")]}]),
    "dumps lone surrogate value": expect(UnicodeEncodeError, tamsel.dumps, [{"a": "\ud800"}]),
    "dumps lone surrogate key": expect(UnicodeEncodeError, tamsel.dumps, [{"\udc00": 1}]),
    "dumps int over the digit limit": expect(ValueError, tamsel.dumps, [{"a": 10**5000}]),
    "dumps int key over the digit limit": expect(ValueError, tamsel.dumps, [{10**5000: 1}]),
    "dumps hook raises": expect(KeyError, tamsel.dumps, [{"a": {1}}], object_hook=raising_hook),
    "dumps hook returns unsupported": expect(ValueError, tamsel.dumps, [{"a": {1}}], object_hook=identity_hook),
    "dumps hook changes dict size": expect(RuntimeError, dict_changed_by_hook),
    "dumps bad check_circular": expect(TypeError, tamsel.dumps, [], check_circular="yes"),
    "dumps hook not a function": expect(TypeError, tamsel.dumps, [], object_hook=len),
    "dumps missing argument": expect(TypeError, tamsel.dumps),
    "dumps unknown keyword": expect(TypeError, tamsel.dumps, [], nope=1),
    # Fragment
    "Fragment ok": ok(tamsel.Fragment, NESTED.encode()),
    "Fragment ok no validation": ok(tamsel.Fragment, b"not json", validate=False),
    "Fragment ok depth_limit": ok(tamsel.Fragment, DEEP.encode(), depth_limit=500),
    "Fragment ok big int": ok(tamsel.Fragment, BIG_INT.encode()),
    "Fragment UnexpectedEof": expect(ValueError, tamsel.Fragment, b'[{"a": [1'),
    "Fragment ExpectedLiteral": expect(ValueError, tamsel.Fragment, b"[tru]"),
    "Fragment InvalidUtf8": expect(ValueError, tamsel.Fragment, b'["\xff"]'),
    "Fragment InvalidUtf8 escaped": expect(ValueError, tamsel.Fragment, b'["\\n\xc3"]'),
    "Fragment InvalidNumber": expect(ValueError, tamsel.Fragment, b"[1e400]"),
    "Fragment DepthLimitExceeded": expect(ValueError, tamsel.Fragment, DEEP.encode(), depth_limit=10),
    "Fragment wrong type": expect(TypeError, tamsel.Fragment, "not bytes"),
    "Fragment bad validate": expect(TypeError, tamsel.Fragment, b"1", validate="yes"),
    "Fragment bad depth_limit": expect(ValueError, tamsel.Fragment, b"1", depth_limit=0),
    "Fragment unknown keyword": expect(TypeError, tamsel.Fragment, b"1", nope=1),
    "Fragment missing argument": expect(TypeError, tamsel.Fragment),
    "Fragment subclass refused": expect(TypeError, lambda: type("Sub", (tamsel.Fragment,), {})),
    "Fragment attribute refused": expect(AttributeError, setattr, frag, "x", 1),
}


# Deliberate leaks: the hunt must flag both, or it cannot see leaks at all.
_kept = []
_leaked_object = object()


def leak_one_reference():
    import ctypes

    ctypes.pythonapi.Py_IncRef(ctypes.py_object(_leaked_object))


def leak_one_block():
    _kept.append(object())


def leak_one_pymem_block():
    # Like a module buffer that is never freed.
    import ctypes

    ctypes.pythonapi.PyMem_Malloc.restype = ctypes.c_void_p
    ctypes.pythonapi.PyMem_Malloc(48)


CANARIES = {
    "canary: one reference per call": leak_one_reference,
    "canary: one object per call": leak_one_block,
    "canary: one PyMem_Malloc block per call": leak_one_pymem_block,
}


def measure(fn, rounds, warmups, calls):
    """Deltas of total references and allocated blocks per measured round."""
    refs, blocks = [], []
    for i in range(warmups + rounds):
        gc.collect()
        sys._clear_type_cache()
        r0, b0 = sys.gettotalrefcount(), sys.getallocatedblocks()
        for _ in range(calls):
            fn()
        gc.collect()
        sys._clear_type_cache()
        r1, b1 = sys.gettotalrefcount(), sys.getallocatedblocks()
        if i >= warmups:
            refs.append(r1 - r0)
            blocks.append(b1 - b0)
    return refs, blocks


def leaked(deltas):
    # regrtest's rule: a leak grows in every measured round; noise does not.
    return all(d >= 1 for d in deltas)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=6)
    parser.add_argument("--warmups", type=int, default=3)
    parser.add_argument("--calls", type=int, default=100)
    parser.add_argument("-k", default="")
    parser.add_argument("-v", action="store_true")
    args = parser.parse_args()
    cases = {name: fn for name, fn in CASES.items() if args.k in name}
    for name, fn in CANARIES.items():
        refs, blocks = measure(fn, args.rounds, args.warmups, args.calls)
        print(f"{name}: references {refs}, blocks {blocks}", flush=True)
        if (fn is not leak_one_pymem_block and not leaked(refs)) or (
            fn is not leak_one_reference and not leaked(blocks)
        ):
            print(f"the measurement does not see the deliberate leak of '{name}'")
            return 2
    bad = []
    for name, fn in cases.items():
        fn()  # a case that does not behave as described is a bug in itself
        refs, blocks = measure(fn, args.rounds, args.warmups, args.calls)
        verdict = "LEAK" if leaked(refs) or leaked(blocks) else "ok"
        if verdict != "ok" or args.v:
            print(f"{verdict:4} {name}: references {refs}, blocks {blocks}", flush=True)
        if verdict != "ok":
            bad.append(name)
    total = len(cases) * (args.rounds + args.warmups) * args.calls
    print(
        f"{len(cases)} cases, {args.rounds} measured + {args.warmups} warm-up rounds of {args.calls} calls "
        f"({total} calls): {len(cases) - len(bad)} clean, {len(bad)} leaking"
    )
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
