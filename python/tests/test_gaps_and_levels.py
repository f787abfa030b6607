"""Gaps (NaN, Trace.gap()), reference levels and the chart's look-behind, as
the printed streams show them."""

import math

import numpy as np
import pytest

import stripchart

NAN = float("nan")
# A slow channel: a value every 40 samples, a run of missing ones in between.
SAMPLES = [math.sin(i / 7) if i % 40 == 0 and not 200 <= i < 320 else NAN for i in range(600)]


def chart_bytes(tmp_path, name, draw, **options):
    out = tmp_path / name
    with stripchart.Chart(printer=24, width="4in", speed=1.0, output=out, **options) as chart:
        trace = chart.trace(1.0, (-1, 1))
        draw(chart, trace)
    return out.read_bytes()


def by_posts(chart, trace):
    for value in SAMPLES:
        trace.post(value)
        chart.step(1 / 300)


def by_gaps(chart, trace):
    for value in SAMPLES:
        if math.isnan(value):
            trace.gap()
        else:
            trace.post(value)
        chart.step(1 / 300)


def by_record(chart, trace):
    assert chart.record({trace: np.array(SAMPLES)}, rate=300) == len(SAMPLES)


def test_nan_is_a_gap_in_posts_and_in_record(tmp_path):
    gaps = chart_bytes(tmp_path, "gaps.prn", by_gaps)
    assert chart_bytes(tmp_path, "posts.prn", by_posts) == gaps
    assert chart_bytes(tmp_path, "record.prn", by_record) == gaps
    # The same values with the missing ones left out of the line altogether differ.
    def joined(chart, trace):
        for value in SAMPLES:
            if not math.isnan(value):
                trace.post(value)
            chart.step(1 / 300)
    assert chart_bytes(tmp_path, "joined.prn", joined) != gaps


def test_look_behind_is_on_by_default_and_can_be_turned_off(tmp_path):
    def slow(chart, trace):
        for i in range(600):
            if i % 60 == 0:
                trace.post(math.sin(i))
            chart.step(1 / 300)
    held = chart_bytes(tmp_path, "held.prn", slow)
    assert chart_bytes(tmp_path, "held2.prn", slow, look_behind="2s") == held
    assert chart_bytes(tmp_path, "now.prn", slow, look_behind=0) != held
    for bad in (-1, float("inf"), "-2s"):
        with pytest.raises(ValueError):
            stripchart.Chart(output=tmp_path / "bad.prn", look_behind=bad)


def test_levels_and_range_labels_print(tmp_path):
    def plain(chart, trace):
        for i in range(300):
            trace.post(math.sin(i / 20))
            if i == 150:
                trace.set_range(-2, 2)
            chart.step(1 / 300)
    def levelled(chart, trace):
        trace.add_level(0.5)
        plain(chart, trace)
    reference = chart_bytes(tmp_path, "plain.prn", plain)
    assert chart_bytes(tmp_path, "level.prn", levelled) != reference
    out = tmp_path / "no_range_labels.prn"
    with stripchart.Chart(printer=24, width="4in", speed=1.0, output=out) as chart:
        plain(chart, chart.trace(1.0, (-1, 1), range_labels=False))
    assert out.read_bytes() != reference
    with stripchart.Chart(output=tmp_path / "closed.prn") as chart:
        trace = chart.trace(1.0)
    with pytest.raises(stripchart.ChartError):
        trace.add_level(1.0)
    with pytest.raises(stripchart.ChartError):
        trace.gap()
