"""Runs one codec in one direction on one document in a loop, for a profiler.

  perf record -g -o perf.data -- tools/python 3.14 bench/profile.py tweets "decode bytes"
  perf report -i perf.data --no-children

DOCUMENT is the name of a generated document (see bench/docs.py) or the path
of a .json file.  A cold direction encodes values fresh from json.loads, made
in batches between the encoding loops: the profile shows json's decoder too.
"""

import argparse
import json
import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import docs  # noqa: E402
import peers  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("document")
    ap.add_argument("direction", choices=peers.DIRECTIONS)
    ap.add_argument("--codec", default="tamsel")
    ap.add_argument("--seconds", type=float, default=5.0)
    ap.add_argument("--no-gc", action="store_true", help="disable the cyclic garbage collector")
    a = ap.parse_args()

    if a.document in docs.GENERATORS:
        data = docs.document(a.document)
    else:
        data = pathlib.Path(a.document).read_bytes()
    op = peers.operation(a.direction)
    fn = peers.get(a.codec).ops[op]
    if a.no_gc:
        import gc
        gc.disable()
    n, spent, end = 0, 0.0, time.perf_counter() + a.seconds
    if peers.is_cold(a.direction):
        pool = max(1, (8 << 20) // len(data))
        while time.perf_counter() < end:
            values = [json.loads(data) for _ in range(pool)]
            t0 = time.perf_counter()
            for v in values:
                fn(v)
            spent += time.perf_counter() - t0
            n += pool
            del values
    else:
        arg = {"decode bytes": data, "decode str": data.decode()}.get(op) or json.loads(data)
        t0 = time.perf_counter()
        while time.perf_counter() < end:
            for _ in range(10):
                fn(arg)
            n += 10
        spent = time.perf_counter() - t0
    print("%s %s %s: %d calls, %.3f ms per call" % (a.codec, a.direction, a.document, n, spent / n * 1e3))


if __name__ == "__main__":
    main()
