"""The module object: its names, doc strings, and the import rules."""

import subprocess
import sys
import sysconfig

import pytest

import tamsel


def run_python(code, **env):
    """Runs code in a fresh interpreter with the same module path."""
    import os

    full_env = dict(os.environ)
    full_env.pop("PYTHON_GIL", None)
    full_env.update(env)
    return subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, env=full_env, check=False
    )


def test_public_names():
    assert tamsel.__all__ == ["loads", "loadb", "dumps", "dumpb", "Fragment"]
    assert tamsel.__doc__ == ""
    assert tamsel.__name__ == "tamsel"
    for name in ["loads", "loadb", "dumps", "dumpb"]:
        function = getattr(tamsel, name)
        assert function.__module__ == "tamsel"
        assert function.__self__ is tamsel


@pytest.mark.parametrize(
    ("function", "signature", "first_line"),
    [
        (tamsel.loads, "(json, *, object_hook=None, depth_limit=None)", "Deserialize a JSON-encoded value."),
        (tamsel.loadb, "(json, *, object_hook=None, depth_limit=None)", "Deserialize a JSON-encoded value."),
        (tamsel.dumps, "(value, *, object_hook=None, check_circular=True)", "Serialize a value into a JSON `str`."),
        (
            tamsel.dumpb,
            "(value, *, object_hook=None, check_circular=True)",
            "Serialize a value into a UTF-8 encoded JSON `bytes`.",
        ),
        (tamsel.Fragment, "(bytes, *, validate=True, depth_limit=None)", "Create a JSON fragment"),
    ],
)
def test_signatures_and_docs(function, signature, first_line):
    assert function.__text_signature__ == signature
    assert function.__doc__.startswith(first_line)


def test_loads_and_loadb_share_their_text():
    assert tamsel.loads.__doc__ == tamsel.loadb.__doc__
    assert tamsel.dumps.__doc__.split("\n", 1)[1] == tamsel.dumpb.__doc__.split("\n", 1)[1]


def test_second_initialisation_returns_the_same_module():
    result = run_python(
        "import sys, tamsel\n"
        "first = tamsel\n"
        "del sys.modules['tamsel']\n"
        "import tamsel\n"
        "assert tamsel is first, 'new module'\n"
        "assert len(tamsel.__all__) == 5, tamsel.__all__\n"
    )
    assert result.returncode == 0, result.stderr


def test_second_interpreter_is_refused():
    interpreters = pytest.importorskip("_interpreters")
    # A legacy-configured interpreter shares the GIL, so the interpreter lets the
    # import reach the module, which refuses it.
    interp = interpreters.create(interpreters.new_config("legacy"))
    try:
        failure = interpreters.run_string(interp, "import tamsel")
    finally:
        interpreters.destroy(interp)
    assert failure is not None
    assert failure.type.__name__ == "ImportError"
    assert "subinterpreters" in failure.msg


@pytest.mark.skipif(
    not sysconfig.get_config_var("Py_GIL_DISABLED"), reason="needs a free-threaded interpreter"
)
@pytest.mark.parametrize(("forced", "enabled"), [(None, True), ("0", False)])
def test_import_turns_the_gil_on_unless_forced_off(forced, enabled):
    env = {} if forced is None else {"PYTHON_GIL": forced}
    result = run_python(
        "import sys, warnings\n"
        "warnings.simplefilter('ignore')\n"
        "import tamsel\n"
        "print(sys._is_gil_enabled())\n",
        **env,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == str(enabled)
