"""chart.serve(): the live view of a Python chart, its panel from the windows' names
and latest values, and its end with the chart."""

import json
import time
import urllib.error
import urllib.request

import numpy as np
import pytest

import stripchart


def get(url):
    with urllib.request.urlopen(url, timeout=10) as r:
        return r.status, r.headers.get("Content-Type"), r.read()


def state(chart):
    return json.loads(get(chart.url + "state")[2])


def wait_for(what, condition, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.02)
    pytest.fail(f"timed out waiting for {what}")


def test_the_view_shows_the_paper_and_the_latest_values():
    with stripchart.Chart(printer=24, width="8in", speed="25mm/s", output="c.prn", look_behind=0,
                          serve="127.0.0.1:0") as chart:
        assert chart.url.startswith("http://127.0.0.1:") and chart.url.endswith("/")
        pressure = chart.trace(1.0, range=(0, 10), name="Pressure", units="bar")
        plain = chart.trace(0.5)
        valve = chart.event(0.2, name="Valve")
        t = np.arange(600) / 300
        chart.record({pressure: 5 + 4 * np.sin(t), plain: np.cos(t), valve: t % 1 < 0.3}, rate=300)
        pressure.post(7.25)
        valve.post(True)
        chart.step(1 / 300)

        wait_for("the last values", lambda: [c.get("value") for c in state(chart)["panel"]["channels"]]
                 == [7.25, pytest.approx(np.cos(t[-1])), 1.0])
        s = state(chart)
        assert [(c["name"], c["units"], c["event"]) for c in s["panel"]["channels"]] == [
            ("Pressure", "bar", False), ("trace 2", "", False), ("Valve", "", True)]
        assert s["panel"]["summary"]["samples"] == 601
        assert s["panel"]["printer"]["condition"] in ("ready", "printing")
        # 2 s at 25 mm/s, 180 rows to the inch: the bands printed so far are on the page.
        assert s["paper"]["width"] == 1440 and s["paper"]["dpi"] == 180
        wait_for("the bands", lambda: state(chart)["paper"]["rows"] >= 300)
        status, kind, png = get(f"{chart.url}tiles/{s['paper']['chart']}/0.png")
        assert (status, kind, png[:8]) == (200, "image/png", b"\x89PNG\r\n\x1a\n")
        status, kind, page = get(chart.url)
        assert kind.startswith("text/html") and b"<canvas" in page
        url = chart.url
    assert chart.url is None
    with pytest.raises(urllib.error.URLError):
        get(url)


def test_serve_refuses_a_second_view_and_bad_addresses():
    with stripchart.Chart(output="c.prn") as chart:
        with pytest.raises(ValueError, match="port"):
            chart.serve("127.0.0.1:99999")
        with pytest.raises(ValueError, match="memory"):
            chart.serve("127.0.0.1:0", memory="10KiB")
        url = chart.serve()
        with pytest.raises(stripchart.ChartError, match="served already"):
            chart.serve()
        assert chart.url == url
