"""Writes src/ser/pow10_table.h, the powers of ten of the shortest-digits
float formatter (src/ser/shortest.h), after proving that 128 bits of them are
enough for every double.

    python3 tools/gen_pow10_table.py > src/ser/pow10_table.h

kPow10[k - kPow10MinK] = ceil(10**k * 2**(127 - floor(log2(10**k)))), the
power's 128 leading bits rounded up: exact for 0 <= k <= 55, at most one unit
too large otherwise. Each entry is {high 64 bits, low 64 bits}.

What shortest.h relies on, checked here for every binary exponent (the
script fails rather than print a table that does not hold):

* The integer formulas for floor(e * log10(2)), floor(k * log2(10)) and
  floor(e * log10(2) - log10(4/3)) over the exponents that occur.
* For x = f * 2**e (f < 2**53, e >= -1074) the formatter scales by 10**k
  with k = 2 - floor(e * log10(2)), so that delta = 2**e * 10**k, the width
  of the rounding interval, lies in [100, 1000), and beta = e +
  floor(k * log2(10)) lies in [6, 9]. The value t * 2**(e-1) * 10**k for
  t = 2f - 1, 2f, 2f + 1 (the interval's ends and its centre) is computed
  as t * phi / 2**(128 - beta) with phi the table entry, a little too large
  when phi is rounded. That gives the right integer part when no
  non-integer t * a (a = 2**(e-1) * 10**k, 1 <= t <= 2**54) lies within the
  error of the integer above it; and the right "is an integer" answer from
  the 64 bits below the point when the error is below 2**-64 and no
  non-integer t * a has a fraction below 2**-64. Some t * a is an integer
  only for the exponents in [kScaledIntegerMinE, kScaledIntegerMaxE], which
  the header records (elsewhere the formatter does not ask, and there the
  second condition fails for e in [668, 670]). The extremes of frac(t * a)
  over 1 <= t <= 2**54 come from a Euclid-like recursion (min_residue and
  max_residue below, checked against a direct search).
* For the powers of two 2**52 * 2**e, whose interval is a quarter narrower
  below, the scaling by 10**k with k = -floor(log10(3/4 * 2**e)) leaves
  1.5 * 2**(e-1) * 10**k in [1, 10) and beta in [0, 3]. (Their digits are
  checked one by one in tests/cpp/test_number_format.cpp.)
"""

import random
import sys
from fractions import Fraction

T_MAX = 2**54  # t = 2f + 1 < 2**54 for every double
E_MIN, E_MAX = -1074, 2046 - 1075  # binary exponents of the last significand bit


def floor_log2_pow10_exact(k):
    # floor(log2(10**k)), exactly
    if k >= 0:
        return (10**k).bit_length() - 1
    return -((10**-k - 1).bit_length())  # -ceil(log2(10**-k)); 10**-k is no power of two


def floor_log10_exact(q):
    # floor(log10(q)) for a positive Fraction q
    n = len(str(q.numerator)) - len(str(q.denominator))
    while Fraction(10) ** n > q:
        n -= 1
    while Fraction(10) ** (n + 1) <= q:
        n += 1
    return n


# The formulas of shortest.h.
def floor_log10_pow2(e):
    return (e * 315653) >> 20


def floor_log2_pow10(k):
    return (k * 1741647) >> 19


def floor_log10_three_quarters_pow2(e):
    return (e * 631305 - 261663) >> 21


def phi(k):
    shift = 127 - floor_log2_pow10_exact(k)
    if k >= 0:
        n = 10**k
        return n << shift if shift >= 0 else -((-n) >> -shift)
    return -((-(1 << shift)) // 10**-k)


def min_residue(a, m, t):
    """min((a * i) % m for 1 <= i <= t), for coprime 0 < a < m and t < m."""
    if a * t < m:
        return a
    # For each number s of wraps past a multiple of m, the least i with
    # floor(a * i / m) == s leaves (-m * s) % m == a - ((m % a) * s) % a.
    return min(a, a - max_residue(m % a, a, a * t // m))


def max_residue(a, m, t):
    """max((a * i) % m for 1 <= i <= t), for coprime 0 < a < m and t < m."""
    if a * t < m:
        return a * t
    # The greatest i with w + 1 wraps still ahead, w < floor(a * t / m), leaves
    # m - (m * (w + 1)) % a; and i = t leaves (a * t) % m.
    return max(a * t % m, m - min_residue(m % a, a, a * t // m))


def check_residue_recursion():
    rng = random.Random(1)
    for _ in range(3000):
        m = rng.randrange(2, 400)
        a = rng.randrange(1, m)
        if Fraction(a, m).denominator != m:
            continue
        t = rng.randrange(1, m)
        values = [a * i % m for i in range(1, t + 1)]
        assert min_residue(a, m, t) == min(values), (a, m, t)
        assert max_residue(a, m, t) == max(values), (a, m, t)


def fraction_extremes(a, t_max):
    """(least nonzero, greatest) frac(t * a) over 1 <= t <= t_max, or None if all are integers."""
    n, d = a.numerator % a.denominator, a.denominator
    if d == 1:
        return None
    if t_max >= d:
        return Fraction(1, d), Fraction(d - 1, d)
    return Fraction(min_residue(n, d, t_max), d), Fraction(max_residue(n, d, t_max), d)


def main():
    check_residue_recursion()
    for e in range(-1100, 1100):
        assert floor_log10_pow2(e) == floor_log10_exact(Fraction(2) ** e), e
        assert floor_log10_three_quarters_pow2(e) == floor_log10_exact(Fraction(3, 4) * Fraction(2) ** e), e
    for k in range(-400, 400):
        assert floor_log2_pow10(k) == floor_log2_pow10_exact(k), k

    ks = set()
    worst_margin = None
    integer_exponents = []
    for e in range(E_MIN, E_MAX + 1):
        k = 2 - floor_log10_pow2(e)
        ks.add(k)
        # The interval of the power of two 2**52 * 2**e is a quarter narrower below.
        k_two = -floor_log10_three_quarters_pow2(e)
        ks.add(k_two)
        width = Fraction(3, 4) * Fraction(2) ** e * Fraction(10) ** k_two
        assert 1 <= width < 10 and 0 <= e + floor_log2_pow10(k_two) <= 3, e
        beta = e + floor_log2_pow10(k)
        delta = Fraction(2) ** e * Fraction(10) ** k
        assert 100 <= delta < 1000 and 6 <= beta <= 9, e
        a = delta / 2
        exact = Fraction(2) ** (127 - floor_log2_pow10_exact(k)) * Fraction(10) ** k
        error = (phi(k) - exact) * T_MAX / Fraction(2) ** (128 - beta)
        assert 0 <= error < Fraction(1, 2**64), e
        if a.denominator <= T_MAX:
            integer_exponents.append(e)
        extremes = fraction_extremes(a, T_MAX)
        if extremes is None:
            continue
        least, greatest = extremes
        # Only where some t * a is an integer does the formatter ask.
        assert a.denominator > T_MAX or least >= Fraction(1, 2**64), e
        assert greatest + error < 1, e
        margin = (1 - greatest) / error if error else None
        if margin is not None and (worst_margin is None or margin < worst_margin[0]):
            worst_margin = (margin, e)
    integer_min, integer_max = integer_exponents[0], integer_exponents[-1]
    assert integer_exponents == list(range(integer_min, integer_max + 1))
    k_min, k_max = min(ks), max(ks)
    print(f"verified {E_MAX - E_MIN + 1} exponents; worst margin {float(worst_margin[0]):.3g} "
          f"at e = {worst_margin[1]}; k in [{k_min}, {k_max}]", file=sys.stderr)

    rows = "\n".join(f"    {{0x{p >> 64:016x}u, 0x{p & (2**64 - 1):016x}u}},  // {k}"
                     for k in range(k_min, k_max + 1) for p in [phi(k)])
    print(f"""// Generated by tools/gen_pow10_table.py; do not edit (the script also proves
// the precision that src/ser/shortest.h relies on).
// kPow10[k - kPow10MinK]: the 128 leading bits of 10**k, rounded up.
#pragma once

#include <cstdint>

namespace tamsel::detail {{

struct Pow10Bits {{
  uint64_t high, low;
}};

inline constexpr int kPow10MinK = {k_min};
inline constexpr int kPow10MaxK = {k_max};

// The binary exponents e for which t * 2**(e-1) * 10**(2 - floor(e * log10(2)))
// is an integer for some 1 <= t <= 2**54; for the others it never is.
inline constexpr int kScaledIntegerMinE = {integer_min};
inline constexpr int kScaledIntegerMaxE = {integer_max};

inline constexpr Pow10Bits kPow10[{k_max - k_min + 1}] = {{
{rows}
}};

}}  // namespace tamsel::detail""")


if __name__ == "__main__":
    main()
