"""Many charts in one process leave nothing behind, in Python or in the library;
a dropped chart is collected, and a forked child is never held up by its copy."""

import gc
import os
import subprocess
import sys
import tracemalloc
import weakref

import numpy as np
import pytest

import stripchart
from stripchart import _core


def one_chart(data):
    with stripchart.Chart(output=os.devnull, speed=2.0) as chart:
        chart.title(0.15, "LEAK CHECK", interval=0.5)
        trace = chart.trace(0.8, clip=True)
        event = chart.event(0.1, style="block", hatch=3)
        chart.time_axis(0.3, interval=0.25, divisions=2, formatter=lambda s, n: f"{s:.2f} s")
        notes = chart.text(0.15)
        notes.post("queued and never printed" * 4)
        chart.record({trace: data, event: data > 0}, rate=200)
        notes.post("also queued")
        assert _core._live_blocks() > 0


def test_no_leak_over_many_charts():
    data = np.sin(np.arange(400) / 20.0)
    for _ in range(20):  # caches and interned objects settle first
        one_chart(data)
    gc.collect()
    tracemalloc.start()
    try:
        # The interpreter's own caches (free lists, the record thread's state)
        # fill for some hundred charts, to about 60 KiB, and then only slowly:
        # a leak grows on with every chart, so the growth is taken after them.
        for _ in range(600):
            one_chart(data)
        gc.collect()
        before = tracemalloc.take_snapshot()
        for _ in range(900):
            one_chart(data)
            assert _core._live_blocks() == 0
        gc.collect()
        after = tracemalloc.take_snapshot()
    finally:
        tracemalloc.stop()
    # Counted in blocks, not bytes: the free lists (tuples above all) go on
    # taking a few dozen blocks every few hundred charts, up to 19 KiB over
    # these 900 at times, while a leak of even the smallest object per chart
    # is 900 blocks.
    grown = sum(stat.count_diff for stat in after.compare_to(before, "filename") if stat.count_diff > 0)
    assert grown < 450, [str(s) for s in after.compare_to(before, "lineno")[:5]]


def test_closing_releases_the_formatter():
    def make_formatter():
        def label(seconds, count):
            return str(count)
        return label

    label = make_formatter()
    alive = weakref.ref(label)
    with stripchart.Chart(output="c.prn") as chart:
        chart.time_axis(0.3, formatter=label)
        del label
        gc.collect()
        assert alive() is not None  # the chart holds it while open
    gc.collect()
    assert alive() is None


def test_a_dropped_chart_is_closed_with_a_warning(tmp_path):
    chart = stripchart.Chart(output=tmp_path / "dropped.prn")
    chart.trace(0.5).post(0.25)
    chart.step(0.1)
    with pytest.warns(ResourceWarning):
        del chart
        gc.collect()
    # Closed: the page was ejected and a new chart may open.
    assert (tmp_path / "dropped.prn").read_bytes().endswith(b"\x0c")
    stripchart.Chart(output=tmp_path / "next.prn").close()
    assert _core._live_blocks() == 0


def test_a_dropped_chart_whose_formatter_refers_to_it_is_closed_and_collected(tmp_path):
    chart = stripchart.Chart(output=tmp_path / "cycle.prn", speed=1.0)
    # The formatter holds the chart itself, not the variable, which `del` empties.
    chart.time_axis(0.3, interval=0.5, formatter=lambda seconds, count, chart=chart: f"{seconds * chart.speed:.1f}")
    chart.trace(0.5).post(0.25)
    chart.step(1.0)
    alive = weakref.ref(chart)
    with pytest.warns(ResourceWarning):
        del chart
        gc.collect()
    assert alive() is None
    assert (tmp_path / "cycle.prn").read_bytes().endswith(b"\x0c")
    stripchart.Chart(output=tmp_path / "next.prn").close()
    assert _core._live_blocks() == 0


FORK_DURING_RECORD = r"""
import os, sys, threading, time
import numpy as np
import stripchart

chart = stripchart.Chart(output=os.devnull, speed=1.0)
trace = chart.trace(7.0)
inside = threading.Event()

def label(seconds, count):  # slow enough that record() runs for seconds
    inside.set()
    time.sleep(0.001)
    return None

chart.time_axis(0.3, interval=0.5, formatter=label)
worker = threading.Thread(target=lambda: chart.record({trace: np.zeros(3_000_000)}, rate=1000))
worker.start()
inside.wait()
pid = os.fork()
if pid == 0:
    # The child's copy of the chart is closed and no other opens; its exit
    # (which closes open charts) is immediate.
    inert = chart.closed
    try:
        stripchart.Chart(output=os.devnull)
        inert = False
    except stripchart.ChartError:
        pass
    sys.exit(0 if inert else 1)
deadline = time.monotonic() + 20
while (ended := os.waitpid(pid, os.WNOHANG))[0] == 0 and time.monotonic() < deadline:
    time.sleep(0.02)
if ended[0] == 0:
    os.kill(pid, 9)
    os.waitpid(pid, 0)
print("hung" if ended[0] == 0 else os.waitstatus_to_exitcode(ended[1]), flush=True)
os._exit(0)  # the parent's own chart is not what this is about
"""


def test_a_child_forked_during_record_in_another_thread_exits_at_once():
    result = subprocess.run([sys.executable, "-c", FORK_DURING_RECORD], capture_output=True, text=True, timeout=120,
                            env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert result.stdout.strip() == "0", result.stdout + result.stderr
