"""Checks the encoder's float texts against repr() on many random doubles.

    tools/python 3.14 tools/check_floats.py [COUNT] [SEED]

COUNT doubles (default 20 million), half from random bit patterns, half from
the shapes where shortest-digit algorithms take rare paths (powers of two,
short decimals, integers, subnormals and their neighbours), are
written by dumps() in batches; each text must hold exactly repr()'s digits in
the encoder's layout and read back to the same bits. Prints the count checked
and exits 1 at the first mismatch.
"""

import os
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

from support import random_doubles, repr_layout, structured_doubles  # noqa: E402
from tamsel import dumps  # noqa: E402


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 20_000_000
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 2026
    batch = 1_000_000
    checked = 0
    start = time.monotonic()
    for first in range(0, count, batch):
        size = min(batch, count - first)
        values = random_doubles(size // 2, seed + first) + structured_doubles(size - size // 2, ~(seed + first))
        texts = dumps(values)[1:-1].split(",")
        for x, text in zip(values, texts):
            if text != repr_layout(x) or struct.pack("<d", float(text)) != struct.pack("<d", x):
                print(f"mismatch: {x!r} ({x.hex()}) written as {text}")
                sys.exit(1)
        checked += len(values)
    print(f"{checked} doubles: texts equal repr() digits and read back exactly "
          f"({time.monotonic() - start:.0f} s)")


if __name__ == "__main__":
    main()
