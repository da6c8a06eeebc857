"""Runs one codec in one direction on one document in a loop, for a profiler.

  perf record -g -o perf.data -- tools/python 3.14 bench/profile.py tweets "decode bytes"
  perf report -i perf.data --no-children

DOCUMENT is the name of a generated document (tweets, catalogue, geometry,
integers, deep) or the path of a .json file.
"""

import argparse
import json
import pathlib
import random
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
        i = list(docs.GENERATORS).index(a.document)
        value = docs.GENERATORS[a.document](random.Random(20240601 + i), 1.0)
        data = json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode()
    else:
        data = pathlib.Path(a.document).read_bytes()
    arg = {"decode bytes": data, "decode str": data.decode()}.get(a.direction) or json.loads(data)
    fn = peers.get(a.codec).ops[a.direction]
    if a.no_gc:
        import gc
        gc.disable()
    n, end = 0, time.perf_counter() + a.seconds
    t0 = time.perf_counter()
    while time.perf_counter() < end:
        for _ in range(10):
            fn(arg)
        n += 10
    print("%s %s %s: %d calls, %.3f ms per call" % (
        a.codec, a.direction, a.document, n, (time.perf_counter() - t0) / n * 1e3))


if __name__ == "__main__":
    main()
