"""Many charts in one process leave nothing behind, in Python or in the library."""

import gc
import os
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
        before = tracemalloc.take_snapshot()
        for _ in range(300):
            one_chart(data)
            assert _core._live_blocks() == 0
        gc.collect()
        after = tracemalloc.take_snapshot()
    finally:
        tracemalloc.stop()
    grown = sum(stat.size_diff for stat in after.compare_to(before, "filename") if stat.size_diff > 0)
    # A leak of one small object per chart would be 300 of them: well past this.
    assert grown < 16 * 1024, [str(s) for s in after.compare_to(before, "lineno")[:5]]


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
