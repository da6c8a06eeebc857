"""Bounded free-threaded stress: threads run dumps/dumpb over shared lists and
dicts that other threads mutate, and loads/loadb/Fragment over shared inputs.
Nothing may crash; every result is valid JSON (or the value the input holds),
every failure is one of the documented RuntimeErrors of a dict changed during
iteration.

On a free-threaded interpreter the stress runs in a child process with
PYTHON_GIL=0 (importing the module would otherwise turn the GIL on); on other
interpreters it runs in-process with a tiny switch interval. The time is
TAMSEL_STRESS_SECONDS (default 3). Run as a script to stress for longer and
print the iteration counts:
    PYTHON_GIL=0 tools/python 3.13t tests/test_stress.py 60
"""

import json
import os
import random
import subprocess
import sys
import sysconfig
import threading
import time

import pytest

import tamsel

FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))
SECONDS = float(os.environ.get("TAMSEL_STRESS_SECONDS", "3"))
DOCUMENTED = {
    "dictionary changed size during iteration",
    "dictionary keys changed during iteration",
}


def stress(seconds, dumpers=4, loaders=2, list_writers=2, dict_writers=2):
    """Runs the threads for `seconds`; returns the counters. Raises the first
    unexpected failure of any thread."""
    shared_list = [i for i in range(64)]
    shared_dict = {str(i): i for i in range(64)}
    nested = {"list": shared_list, "dict": shared_dict, "both": [shared_dict, shared_list], "int_keys": {}}
    int_keyed = nested["int_keys"]
    fragment = tamsel.Fragment(b'{"fragment": [1, 2.5, "x"]}')
    value = [nested, shared_list, shared_dict, fragment, (shared_list, "t")]

    inputs_text = [
        json.dumps({"k%d" % i: [i, str(i) * 3, {"f": i / 7}] for i in range(200)}),
        "[" * 150 + "]" * 150,
        json.dumps(["\u00e9\U0001f600\n\"" * 50] * 20),
        "[1, 2, 3,",  # fails
        '{"a": 1e400}',  # fails
    ]
    inputs = [(t, t.encode()) for t in inputs_text]
    expected = []
    for t, _ in inputs:
        try:
            expected.append(("ok", json.loads(t)))
        except ValueError:
            expected.append(("error", None))
    expected[4] = ("error", None)  # the stdlib reads 1e400 as inf; RFC-wise it overflows

    stop = threading.Event()
    counts = {"dumps": 0, "dumps_documented_errors": 0, "loads": 0, "list_writes": 0, "dict_writes": 0}
    lock = threading.Lock()
    failures = []
    seen_errors = set()

    def guarded(fn):
        def run():
            try:
                fn()
            except BaseException as e:  # reported to the main thread
                failures.append(e)
                stop.set()

        return run

    def list_writer():
        rng = random.Random()
        n = 0
        while not stop.is_set():
            op = rng.randrange(8)
            if op == 0:
                shared_list.append(rng.random())
            elif op == 1 and (size := len(shared_list)) > 8:
                # The size read once: the other writer may clear the list
                # meanwhile (a slice past the end deletes nothing).
                del shared_list[rng.randrange(size) :]
            elif op == 2:
                shared_list.insert(0, {"x": [n]})
            elif op == 3:
                try:  # the other writer may shrink the list meanwhile
                    shared_list[rng.randrange(len(shared_list) or 1)] = "s" * rng.randrange(20)
                except IndexError:
                    pass
            elif op == 4:
                shared_list.extend(range(rng.randrange(30)))
            elif op == 5 and len(shared_list) > 200:
                shared_list.clear()
            elif op == 6:
                # Other threads see the list empty while it is sorted.
                shared_list.sort(key=id)
            elif op == 7:
                shared_list.reverse()
            n += 1
        with lock:
            counts["list_writes"] += n

    def dict_writer():
        rng = random.Random()
        n = 0
        while not stop.is_set():
            op = rng.randrange(5)
            key = str(rng.randrange(200))
            if op == 0:
                shared_dict[key] = [n, key]
            elif op == 1:
                shared_dict.pop(key, None)
            elif op == 2:
                int_keyed[rng.randrange(1 << 70)] = None
                if len(int_keyed) > 100:
                    int_keyed.clear()
            elif op == 3 and len(shared_dict) > 150:
                shared_dict.clear()
            elif op == 4:
                shared_dict.update({str(k): k for k in range(rng.randrange(20))})
            n += 1
        with lock:
            counts["dict_writes"] += n

    def dumper(as_bytes):
        n = errors = 0
        while not stop.is_set():
            try:
                out = tamsel.dumpb(value) if as_bytes else tamsel.dumps(value)
            except RuntimeError as e:
                if str(e) not in DOCUMENTED:
                    raise
                seen_errors.add(str(e))
                errors += 1
                continue
            parsed = json.loads(out)
            assert len(parsed) == 5 and parsed[3] == {"fragment": [1, 2.5, "x"]}
            n += 1
        with lock:
            counts["dumps"] += n
            counts["dumps_documented_errors"] += errors

    def loader():
        rng = random.Random()
        n = 0
        while not stop.is_set():
            i = rng.randrange(len(inputs))
            text, data = inputs[i]
            status, want = expected[i]
            for call, arg in ((tamsel.loads, text), (tamsel.loadb, data), (tamsel.Fragment, data)):
                try:
                    got = call(arg)
                except ValueError:
                    assert status == "error", (i, call)
                    continue
                assert status == "ok", (i, call)
                if call is not tamsel.Fragment:
                    assert got == want
            n += 1
        with lock:
            counts["loads"] += n

    threads = (
        [threading.Thread(target=guarded(list_writer)) for _ in range(list_writers)]
        + [threading.Thread(target=guarded(dict_writer)) for _ in range(dict_writers)]
        + [threading.Thread(target=guarded(lambda k=k: dumper(k % 2 == 1))) for k in range(dumpers)]
        + [threading.Thread(target=guarded(loader)) for _ in range(loaders)]
    )
    for t in threads:
        t.start()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and not stop.is_set():
        time.sleep(0.05)
    stop.set()
    for t in threads:
        t.join()
    if failures:
        raise failures[0]
    assert seen_errors <= DOCUMENTED
    counts["seconds"] = seconds
    return counts


def run_in_child(seconds):
    here = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ, PYTHON_GIL="0")
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [here, env.get("PYTHONPATH")]))
    code = "import json, sys, test_stress as t; print(json.dumps(t.stress(float(sys.argv[1]))))"
    done = subprocess.run(
        [sys.executable, "-c", code, str(seconds)], env=env, capture_output=True, text=True, timeout=seconds + 120
    )
    assert done.returncode == 0, done.stderr[-4000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


@pytest.mark.skipif(not FREE_THREADED, reason="needs a free-threaded interpreter")
def test_stress_without_gil():
    counts = run_in_child(SECONDS)
    assert counts["dumps"] > 0 and counts["loads"] > 0, counts
    assert counts["list_writes"] > 0 and counts["dict_writes"] > 0, counts


@pytest.mark.skipif(FREE_THREADED, reason="the free-threaded interpreter runs the child-process version")
def test_stress_with_gil():
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    try:
        counts = stress(SECONDS)
    finally:
        sys.setswitchinterval(old)
    assert counts["dumps"] > 0 and counts["loads"] > 0, counts


if __name__ == "__main__":
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 30.0
    if FREE_THREADED and sys._is_gil_enabled():
        sys.exit("run with PYTHON_GIL=0")
    print(json.dumps(stress(seconds)))
