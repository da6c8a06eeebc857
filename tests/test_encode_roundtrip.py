"""Generated values survive a trip through the encoder and back, through this
module's decoder and through the standard library's."""

import json

from hypothesis import given, settings
from hypothesis import strategies as st

from tamsel import dumpb, dumps, loads

scalars = (
    st.none()
    | st.booleans()
    | st.integers()
    | st.integers(min_value=-(10**200), max_value=10**200)
    | st.floats(allow_nan=False, allow_infinity=False)
    | st.text()
)
values = st.recursive(
    scalars,
    lambda children: st.lists(children, max_size=6) | st.dictionaries(st.text(), children, max_size=6),
    max_leaves=40,
)


@settings(max_examples=400, deadline=None)
@given(values)
def test_round_trip(value):
    text = dumps(value)
    assert loads(text) == value
    assert json.loads(text) == value
    assert text.encode() == dumpb(value)
    assert loads(dumpb(value)) == value


@settings(max_examples=200, deadline=None)
@given(st.dictionaries(st.integers() | st.booleans() | st.none(), st.integers(), max_size=8))
def test_non_string_keys_read_back_as_their_text(value):
    expected = {json.dumps(k): v for k, v in value.items()}
    assert loads(dumps(value)) == expected
