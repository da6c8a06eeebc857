"""Helpers shared by the test modules."""

import pytest


def location_error(call, *args, exc_type=ValueError, **kwargs):
    """Runs a call that must fail; returns (message, position) from its note."""
    with pytest.raises(exc_type) as info:
        call(*args, **kwargs)
    notes = [n for n in getattr(info.value, "__notes__", []) if n.startswith("at input location ")]
    assert len(notes) == 1, getattr(info.value, "__notes__", None)
    return str(info.value), int(notes[0].rsplit(" ", 1)[1])
