"""The public names are documented, and windows only take their own calls."""

import importlib.metadata
import inspect
import re
from pathlib import Path

import pytest

import stripchart


def public_members(obj):
    for name, member in inspect.getmembers(obj):
        if not name.startswith("_") and (inspect.isroutine(member) or isinstance(member, property)
                                         or type(member).__name__ == "instancemethod"):
            yield name, member


def test_every_public_name_has_a_docstring():
    missing = []
    for name in stripchart.__all__:
        obj = getattr(stripchart, name)
        if isinstance(obj, int) or not (inspect.isclass(obj) or inspect.isroutine(obj)):
            continue  # status codes and type aliases
        if not (obj.__doc__ or "").strip():
            missing.append(name)
        if inspect.isclass(obj):
            missing += [f"{name}.{m}" for m, member in public_members(obj)
                        if m not in dir(Exception) and not (member.__doc__ or "").strip()]
    assert missing == []


def test_a_window_takes_only_its_own_calls():
    with stripchart.Chart(output="c.prn") as chart:
        event, text = chart.event(0.1), chart.text(0.2)
        with pytest.raises(TypeError):
            stripchart.Trace.post(event, 1.0)
        with pytest.raises(TypeError):
            stripchart.Title.set(text, "caption")
        assert not hasattr(event, "set_range")


@pytest.mark.parametrize("unit, width, speed, chart_width, chart_speed", [
    ("in", 8, 1, 8.0, 1.0),
    ("in", "203.2mm", "25.4mm/s", 8.0, 1.0),
    ("in", " 20.32 cm ", "1in/h", 8.0, 1 / 3600),
    ("mm", "8in", "10mm/min", 203.2, 10 / 60),
    ("pt", "576", "72pt/s", 576.0, 72.0),
    (0.5, "8in", "2", 16.0, 2.0),  # a chart unit of half an inch
])
def test_lengths_and_speeds_in_the_chart_unit(unit, width, speed, chart_width, chart_speed):
    with stripchart.Chart(unit=unit, width=width, speed=speed, output="c.prn") as chart:
        assert chart.width == pytest.approx(chart_width)
        assert chart.speed == pytest.approx(chart_speed)
        assert chart.length("1in") == pytest.approx(1.0 / chart.inches_per_unit)
        trace = chart.trace("10mm", gap="5mm")
        assert chart.next_offset == pytest.approx(chart.length("15mm"))
        trace.post(0.0)


def test_the_version_is_the_chart_headers():
    header = (Path(__file__).resolve().parents[2] / "chart" / "stripchart.h").read_text()
    version = ".".join(re.search(rf"^#define STRIPCHART_VERSION_{part} +([0-9]+)$", header, re.M).group(1)
                       for part in ("MAJOR", "MINOR", "PATCH"))
    assert stripchart.__version__ == version
    assert importlib.metadata.version("stripchart") == version
