"""JSONTestSuite's parsing corpus through loads, loadb and Fragment.

The corpus lives outside the repository, in <checkout>/../shared/conformance/parsing;
the tests are skipped when it is absent. `y_` files must parse, `n_` files must
fail with ValueError (or a subclass, such as UnicodeDecodeError), `i_` files may
do either but never crash. The `y_` values are also compared with the standard
library's.

Run as a script to print the counts and the `i_` files that are accepted:
    tools/python 3.14 tests/test_conformance.py
"""

import json
import math
import pathlib
import sys

import pytest

import tamsel

CHECKOUT = pathlib.Path(__file__).resolve().parents[1]
CORPUS = CHECKOUT.parent / "shared" / "conformance" / "parsing"
FILES = sorted(CORPUS.glob("*.json")) if CORPUS.is_dir() else []

needs_corpus = pytest.mark.skipif(not FILES, reason=f"no conformance corpus at {CORPUS}")


def by_prefix(prefix):
    return [pytest.param(f, id=f.name) for f in FILES if f.name.startswith(prefix)]


def same(a, b):
    """Equal values of equal types, floats by their bits (so -0.0 != 0.0)."""
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        return math.copysign(1, a) == math.copysign(1, b) and (a == b or (a != a and b != b))
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    return a == b


def outcome(call, data):
    """("ok", value) or ("error", exception class name); anything but a
    ValueError escapes."""
    try:
        return "ok", call(data)
    except ValueError as e:
        return "error", type(e).__name__


def fragment(data):
    tamsel.Fragment(data)
    return None


def all_outcomes(data):
    """Outcomes of loadb, Fragment and (for UTF-8 text) loads on one file."""
    results = {"loadb": outcome(tamsel.loadb, data), "Fragment": outcome(fragment, data)}
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        pass
    else:
        results["loads"] = outcome(tamsel.loads, text)
    return results


def test_corpus_is_complete_when_present():
    if not CORPUS.is_dir():
        pytest.skip(f"no conformance corpus at {CORPUS}")
    names = {f.name[:2] for f in FILES}
    assert names == {"y_", "n_", "i_"}, names
    assert len(FILES) >= 300


@needs_corpus
@pytest.mark.parametrize("path", by_prefix("y_"))
def test_accepted(path):
    data = path.read_bytes()
    results = all_outcomes(data)
    for name, (status, _) in results.items():
        assert status == "ok", (name, results[name])
    value = results["loadb"][1]
    text = data.decode("utf-8")
    assert same(results["loads"][1], value)
    assert same(json.loads(text), value)


@needs_corpus
@pytest.mark.parametrize("path", by_prefix("n_"))
def test_rejected(path):
    data = path.read_bytes()
    for name, (status, detail) in all_outcomes(data).items():
        assert status == "error", (name, detail)


@needs_corpus
@pytest.mark.parametrize("path", by_prefix("i_"))
def test_implementation_defined(path):
    data = path.read_bytes()
    results = all_outcomes(data)
    # loads and loadb read the same bytes the same way.
    if "loads" in results:
        assert results["loads"][0] == results["loadb"][0]
    # Fragment differs from loadb only where it is meant to: integers beyond
    # the interpreter's conversion limit (accepted by Fragment only).
    if results["Fragment"][0] != results["loadb"][0]:
        assert results["Fragment"][0] == "ok"
        assert results["loadb"][1] == "ValueError"
        assert sys.get_int_max_str_digits() and max(map(len, data.split())) > sys.get_int_max_str_digits()


def classify():
    """{prefix: {"accepted": [...], "rejected": [...]}} by loadb, and the files
    where Fragment disagrees with loadb."""
    table = {p: {"accepted": [], "rejected": []} for p in ("y_", "n_", "i_")}
    differ = []
    for f in FILES:
        results = all_outcomes(f.read_bytes())
        verdict = "accepted" if results["loadb"][0] == "ok" else "rejected"
        table[f.name[:2]][verdict].append(f.name)
        if results["Fragment"][0] != results["loadb"][0]:
            differ.append((f.name, results["loadb"], results["Fragment"][0]))
    return table, differ


if __name__ == "__main__":
    if not FILES:
        sys.exit(f"no conformance corpus at {CORPUS}")
    table, differ = classify()
    for prefix, verdicts in table.items():
        print(f"{prefix}: {len(verdicts['accepted'])} accepted, {len(verdicts['rejected'])} rejected")
    print("i_ files accepted by loads/loadb:")
    for name in table["i_"]["accepted"]:
        print("  " + name)
    print("i_ files rejected by loads/loadb:")
    for name in table["i_"]["rejected"]:
        print("  " + name)
    for name, loadb_result, fragment_status in differ:
        print(f"Fragment differs on {name}: loadb {loadb_result}, Fragment {fragment_status}")
