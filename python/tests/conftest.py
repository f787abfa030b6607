import gc
import signal
from pathlib import Path

import pytest

import stripchart
from stripchart import _core

from chost import build_host

HOSTS = Path(__file__).resolve().parent / "hosts"

# A run started in the background of a shell without job control inherits
# SIGINT ignored, and Python then leaves Ctrl-C alone: the tests of Ctrl-C
# (and the programs they start) get it as a terminal gives it.
if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)


@pytest.fixture(scope="session")
def mirror_host(tmp_path_factory: pytest.TempPathFactory) -> Path:
    """The C program that makes test_stream.py's chart with the C calls."""
    return build_host(HOSTS / "mirror.c", tmp_path_factory.mktemp("mirror"), "-O1")


@pytest.fixture(autouse=True)
def private_directory(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Path:
    """Each test in its own directory with the library's default output unset,
    and no chart or armed allocation failure left behind for the next test."""
    monkeypatch.chdir(tmp_path)
    monkeypatch.delenv("SC_LPT1", raising=False)
    yield tmp_path
    _core._fail_allocation_after(0)
    chart = stripchart._open_chart() if stripchart._open_chart is not None else None
    if chart is not None and not chart.closed:
        chart.close()
        pytest.fail("the test left a chart open")
    gc.collect()
