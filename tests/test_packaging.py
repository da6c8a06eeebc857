"""The installed package as a user gets it: a wheel built with pip, installed
into a clean virtual environment, importable, and typed for mypy; the stubs
agree with the module."""

import importlib.util
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent

pytestmark = [
    pytest.mark.skipif(
        importlib.util.find_spec("scikit_build_core") is None
        or importlib.util.find_spec("mypy") is None,
        reason="needs scikit-build-core and mypy beside this interpreter",
    ),
    pytest.mark.skipif(bool(os.environ.get("LD_PRELOAD")), reason="not under the sanitizers"),
]

TYPED_EXAMPLE = textwrap.dedent(
    """
    import tamsel

    text: str = tamsel.dumps({"a": [1, 2.5, None]}, check_circular=False)
    data: bytes = tamsel.dumpb([tamsel.Fragment(b"[1]")])
    value = tamsel.loads(data, depth_limit=10, object_hook=lambda d: d)
    wrong: int = tamsel.dumps(1)
    """
)


def run(*args, **kwargs):
    result = subprocess.run(args, capture_output=True, text=True, check=False, **kwargs)
    assert result.returncode == 0, result.stdout + result.stderr
    return result


def test_wheel_installs_imports_and_type_checks(tmp_path):
    wheels = tmp_path / "wheels"
    run(sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps", "--no-index",
        "-w", str(wheels), str(ROOT))
    (wheel,) = wheels.glob("tamsel-*.whl")

    venv = tmp_path / "venv"
    run(sys.executable, "-m", "venv", str(venv))
    python = venv / "bin" / "python"
    run(str(python), "-m", "pip", "install", "--no-index", str(wheel))
    result = run(str(python), "-c", "import tamsel; print(tamsel.loads(b'[null]'))",
                 cwd=tmp_path)
    assert result.stdout.strip() == "[None]"

    example = tmp_path / "example.py"
    example.write_text(TYPED_EXAMPLE)
    checked = subprocess.run(
        [sys.executable, "-m", "mypy", "--python-executable", str(python), "--no-incremental",
         "--cache-dir", str(tmp_path / "mypy-cache"), str(example)],
        capture_output=True, text=True, check=False, cwd=tmp_path,
    )
    # Exactly the one deliberate mistake is found, so the stubs were used.
    assert checked.returncode == 1, checked.stdout + checked.stderr
    errors = [line for line in checked.stdout.splitlines() if ": error:" in line]
    assert len(errors) == 1, checked.stdout
    assert "example.py:7" in errors[0] and 'incompatible types' in errors[0].lower()


def test_stubs_match_the_module(tmp_path):
    # stubtest compares every name, signature and default of the stub with the
    # module this interpreter imports.
    stubs = tmp_path / "stubs"
    stubs.mkdir()
    (stubs / "tamsel.pyi").write_text((ROOT / "tamsel.pyi").read_text())
    env = dict(os.environ, MYPYPATH=str(stubs))
    checked = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "tamsel"],
        capture_output=True, text=True, check=False, cwd=tmp_path, env=env,
    )
    assert checked.returncode == 0, checked.stdout + checked.stderr
