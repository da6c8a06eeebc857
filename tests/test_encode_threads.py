"""Containers changed by other threads while they are written: never a crash,
always either a text that parses or the documented error."""

import json
import os
import subprocess
import sys
import sysconfig
import threading

import pytest

import tamsel

FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))


def distinct_keys(pairs):
    keys = [k for k, _ in pairs]
    assert len(set(keys)) == len(keys), keys
    return dict(pairs)


def mutate_while_encoding(rounds=300):
    """Two writers change a shared list and dict while two threads encode them.
    Returns the set of error messages seen; raises on anything unexpected."""
    shared_list = list(range(50))
    shared_dict = {str(i): [i] for i in range(50)}
    # A list of containers: each is written outside the list's lock, so another
    # thread may take it out of the list meanwhile.
    rows = [{"r": [i]} for i in range(40)]
    # Short lists that are a dict's values, changed and swapped meanwhile: the
    # dict's walk may be waiting for a list's lock.
    tags = [[0, "a"], [1, "b"]]
    tagged = {"a": 1, "t": tags[0], "b": [2], "u": tags[1]}
    value = {"list": shared_list, "dict": shared_dict, "nested": [shared_list, shared_dict],
             "rows": rows, "tagged": tagged}
    stop = threading.Event()
    seen = set()
    failures = []

    def list_writer():
        i = 0
        while not stop.is_set():
            i += 1
            shared_list.append(i)
            if len(shared_list) > 80:
                del shared_list[10:60]

    def dict_writer():
        i = 0
        while not stop.is_set():
            i += 1
            shared_dict[str(i % 97)] = [i]
            if len(shared_dict) > 80:
                shared_dict.pop(next(iter(shared_dict)))
            if i % 3 == 0 and shared_dict:
                # A key that goes and comes back: the size is as it was, and
                # an encoder that trusted the size alone would name it twice.
                key = next(iter(shared_dict))
                shared_dict[key] = shared_dict.pop(key)

    def rows_writer():
        i = 0
        while not stop.is_set():
            i += 1
            rows.append({"r": [i]})
            rows.insert(i % 7, [i])
            rows[i % len(rows)] = {"r": [-i]}
            if len(rows) > 60:
                del rows[i % 20 : i % 20 + 30]
            if i % 50 == 0:
                rows.clear()

    def tags_writer():
        i = 0
        while not stop.is_set():
            i += 1
            t = tags[i % 2]
            t.append(i)
            if i % 5 == 0:
                t.append({"x": i})  # no longer a list of scalars
            if len(t) > 12:
                del t[2:]
            tagged["t"], tagged["u"] = tagged["u"], tagged["t"]

    def reader():
        try:
            for _ in range(rounds):
                try:
                    text = tamsel.dumps(value)
                except RuntimeError as e:
                    seen.add(str(e))
                    continue
                parsed = json.loads(text, object_pairs_hook=distinct_keys)
                assert set(parsed) == {"list", "dict", "nested", "rows", "tagged"}
                rows_seen = parsed["rows"]
                assert all(len(r) == 1 and (isinstance(r, list) or "r" in r) for r in rows_seen)
        except BaseException as e:  # reported to the main thread
            failures.append(e)

    writers = [threading.Thread(target=f)
               for f in (list_writer, dict_writer, rows_writer, tags_writer)]
    readers = [threading.Thread(target=reader) for _ in range(2)]
    for t in writers + readers:
        t.start()
    for t in readers:
        t.join()
    stop.set()
    for t in writers:
        t.join()
    if failures:
        raise failures[0]
    assert seen <= {
        "dictionary changed size during iteration",
        "dictionary keys changed during iteration",
    }
    return seen


def test_containers_changed_by_other_threads():
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)  # with a GIL: switch threads as often as possible
    try:
        mutate_while_encoding()
    finally:
        sys.setswitchinterval(old)


@pytest.mark.skipif(not FREE_THREADED, reason="needs a free-threaded interpreter")
def test_containers_changed_by_other_threads_without_gil():
    here = os.path.dirname(__file__)
    code = "import test_encode_threads as t; t.mutate_while_encoding(1000); print('ok')"
    env = dict(os.environ, PYTHON_GIL="0")
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [here, env.get("PYTHONPATH")]))
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "ok"
