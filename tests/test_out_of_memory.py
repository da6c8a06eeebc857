"""Running out of memory is an ordinary failure.

Every allocation of each public operation is made to fail in turn (the
interpreter's own test hooks: allocation number k fails, counting from the
call), until the operation succeeds. Each call must end as it does without the
failure, or with MemoryError; nothing is printed, no hook is called, and the
module works afterwards. In a child process, so that its stderr is its own.
"""

import subprocess
import sys
import sysconfig

import pytest

pytest.importorskip("_testcapi")

SWEEP = r'''
import sys
import _testcapi
import tamsel

deep = "[" * 200 + '{"k": 1}' + "]" * 200
doc = (
    '{"a": [1, -2, 123456789012345678901234567890, 2.5, 1e300, "x\\n\\u00e9", "\u20ac\U0001F600"],'
    ' "b": {"c": null, "d": true, "e": false, "f": [[], {}]}, "g": "plain text"}'
)


def nested(n):
    value = 0
    for _ in range(n):
        value = [1, {"k": value}]
    return value


deep_value = nested(100)


class Str(str):
    pass


value = {
    "a": [1, -2, 2**70, 2.5, 1e-7, "x\n\u00e9\U0001F600", None, True, False],
    1: (3, 4),
    2**65: "big key",
    None: {Str("sub"): tamsel.Fragment(b"[1, 2]")},
    "set": {1},
}

# Enough wide strings and escapes in them to move dumps' arrays of them to the heap.
wide_value = ["日本語\n" * 30, "é" * 3, "\U0001F600\t" * 20, tamsel.Fragment('["日", "😀"]'.encode())] * 3
# A str read in its own units (it keeps no UTF-8 form), with enough escapes in
# one string to move the reader's marks of them to the heap.
wide_doc = '["' + "日本語\\n" * 30 + '", "' + "é\\t" * 20 + '"]'
# The same text as ASCII with escapes, for bytes: marked escapes as well.
escaped_doc = wide_doc.encode("ascii", "backslashreplace").replace(b"\\x", b"\\u00")

OPS = [
    ("loads str", lambda: tamsel.loads(doc)),
    ("loadb bytes", lambda: tamsel.loadb(doc.encode())),
    ("loads wide", lambda: tamsel.loads(wide_doc)),
    ("loadb escaped", lambda: tamsel.loadb(escaped_doc)),
    ("loads hook", lambda: tamsel.loads(doc, object_hook=lambda d: d, depth_limit=10)),
    ("loads deep", lambda: tamsel.loads(deep)),
    ("loads invalid", lambda: tamsel.loads('[1, {"a": 2.5e}')),
    ("loads bad utf-8", lambda: tamsel.loads(b'["\xff"]')),
    ("dumps", lambda: tamsel.dumps(value, object_hook=lambda s: sorted(s))),
    ("dumpb", lambda: tamsel.dumpb(value, object_hook=lambda s: sorted(s))),
    ("dumps deep", lambda: tamsel.dumps(deep_value)),
    ("dumps wide", lambda: tamsel.dumps(wide_value)),
    # The first Latin-1 character once the text has a storage, from a str and from a Fragment.
    ("dumps latin-1 late", lambda: tamsel.dumps(["x" * 9000, "\u00e9", "\u20ac"])),
    ("dumps latin-1 fragment", lambda: tamsel.dumps(["x" * 9000, tamsel.Fragment('"\u00e9"'.encode())])),
    ("dumps no check", lambda: tamsel.dumpb(deep_value, check_circular=False)),
    ("dumps bad key", lambda: tamsel.dumps({1.5: 0})),
    ("dumps bad value", lambda: tamsel.dumps([{1, 2}])),
    ("Fragment", lambda: tamsel.Fragment(doc.encode(), depth_limit=5)),
    ("Fragment invalid", lambda: tamsel.Fragment(b"[1,]")),
]

unraisable = []
sys.unraisablehook = lambda u: unraisable.append(repr(u.exc_value))
excepthook_calls = []
sys.excepthook = lambda *a: (excepthook_calls.append(a), print("excepthook:", a))


def call(op):
    try:
        return op()
    except Exception as e:
        return e


def outcome(result):
    # Taken after the allocation hooks are gone.
    if isinstance(result, Exception):
        return ("raised", type(result), str(result))
    if isinstance(result, (str, bytes)):
        return ("ok", result)
    return ("ok", tamsel.dumps(result))


failures = []
for name, op in OPS:
    expected = outcome(call(op))
    k = 1
    while True:
        _testcapi.set_nomemory(k, k + 1)
        try:
            result = call(op)
        finally:
            _testcapi.remove_mem_hooks()
        got = outcome(result)
        if got == expected:
            break
        if got[:2] != ("raised", MemoryError):
            failures.append((name, k, got))
            break
        k += 1
        if k > 100000:
            failures.append((name, "never succeeded"))
            break
    print(name, k)

print("failures:", failures)
print("unraisable:", unraisable)
print("excepthook:", excepthook_calls)
print("last_exc:", hasattr(sys, "last_exc"), hasattr(sys, "last_value"))
sys.excepthook = sys.__excepthook__
assert tamsel.loads(tamsel.dumps(value, object_hook=lambda s: sorted(s))) == tamsel.loads(
    '{"a":[1,-2,1180591620717411303424,2.5,1e-7,"x\\n\\u00e9\U0001F600",null,true,false],'
    '"1":[3,4],"36893488147419103232":"big key","null":{"sub":[1, 2]},"set":[1]}'
)
print("done")
'''


@pytest.mark.skipif(
    bool(sysconfig.get_config_var("Py_GIL_DISABLED")),
    reason="the allocation hooks need the default build's allocator",
)
@pytest.mark.skipif(
    sys.version_info < (3, 14),
    reason="3.13's own exception handling can fail without an exception under injected failures",
)
def test_every_allocation_failure_is_a_memory_error():
    done = subprocess.run([sys.executable, "-c", SWEEP], capture_output=True, text=True, timeout=300)
    assert done.stderr == ""
    lines = done.stdout.splitlines()
    assert lines[-1] == "done", done.stdout
    report = dict(line.split(": ", 1) for line in lines if ": " in line)
    assert report == {"failures": "[]", "unraisable": "[]", "excepthook": "[]", "last_exc": "False False"}
    # Each operation met at least a few allocations on its way.
    counts = [int(line.rsplit(" ", 1)[1]) for line in lines if ": " not in line and line != "done"]
    assert min(counts) > 1
