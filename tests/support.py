"""Helpers shared by the test modules."""

import math
import random
import struct

import pytest


def location_error(call, *args, exc_type=ValueError, **kwargs):
    """Runs a call that must fail; returns (message, position) from its note."""
    with pytest.raises(exc_type) as info:
        call(*args, **kwargs)
    notes = [n for n in getattr(info.value, "__notes__", []) if n.startswith("at input location ")]
    assert len(notes) == 1, getattr(info.value, "__notes__", None)
    return str(info.value), int(notes[0].rsplit(" ", 1)[1])


def repr_layout(x):
    """repr() rearranged into the encoder's layout: the same digits, the fixed
    form from 1e-5 up to below 1e16, exponents without padding."""
    if x == 0:
        return repr(x)
    sign = "-" if math.copysign(1, x) < 0 else ""
    digits = repr(abs(x))
    if "e" in digits:
        mantissa, _, exp = digits.partition("e")
        e = int(exp)
        digits = mantissa.replace(".", "")
    else:
        whole, _, frac = digits.partition(".")
        if whole != "0":
            e = len(whole) - 1
            digits = whole + frac
        else:
            stripped = frac.lstrip("0")
            e = -(len(frac) - len(stripped)) - 1
            digits = stripped
    digits = digits.rstrip("0")
    n = len(digits)
    if e < -5 or e > 15:
        body = digits[0] + ("." + digits[1:] if n > 1 else "") + ("e+" if e > 0 else "e-") + str(abs(e))
    elif e < 0:
        body = "0." + "0" * (-e - 1) + digits
    elif e < n - 1:
        body = digits[: e + 1] + "." + digits[e + 1 :]
    else:
        body = digits + "0" * (e - n + 1) + ".0"
    return sign + body


def random_doubles(count, seed):
    """`count` finite doubles from uniformly random bit patterns."""
    rng = random.Random(seed)
    out = []
    while len(out) < count:
        x = struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0]
        if math.isfinite(x):
            out.append(x)
    return out
