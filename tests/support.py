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


def structured_doubles(count, seed):
    """Doubles where shortest-digit algorithms take their rare paths: powers of
    two (a narrower gap below), short decimals and integers (exact scaled
    values, ties), subnormals, and the neighbours of each."""
    rng = random.Random(seed)
    out = [math.ldexp(1.0, e) for e in range(-1074, 1024)]
    while len(out) < count:
        kind = rng.randrange(4)
        if kind == 0:
            digits = rng.randrange(1, 10 ** rng.randrange(1, 18))
            x = float(f"{digits}e{rng.randrange(-340, 300)}")
        elif kind == 1:
            x = float(rng.randrange(1, 1 << rng.randrange(1, 64)))
        elif kind == 2:
            x = struct.unpack("<d", rng.getrandbits(52).to_bytes(8, "little"))[0]
        else:
            x = float(f"{rng.randrange(1, 10**6)}e{rng.randrange(-30, 30)}")
        if x == 0 or not math.isfinite(x):
            continue
        out += [x, math.nextafter(x, 0), math.nextafter(x, math.inf)]
    return [x for x in out[:count] if x != 0 and math.isfinite(x)]
