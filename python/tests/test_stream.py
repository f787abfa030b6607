"""The stream a Python script prints is byte for byte the stream of the same C calls."""

import subprocess

import numpy as np
import pytest

import stripchart

SAMPLES = 600
RANGE_CHANGE = 300


def stamp(seconds: float, count: int) -> str:
    return f"{seconds:.1f} s ({count})"


def layout(chart: stripchart.Chart, lengths):
    chart.set_value_labels(lengths["label"], "%+.1f", 2.0)
    chart.set_horizontal_grids(4)
    chart.set_time_grids(0.5)
    chart.title(lengths["title"], "MIRROR", interval=1.0, gap=lengths["title_gap"])
    trace = chart.trace(1.0, (-1.0, 1.0), clip=True, gap=lengths["gap"])
    event = chart.event(lengths["event"], style="block", hatch=4, gap=lengths["small_gap"])
    chart.time_axis(lengths["axis"], interval=1.0, divisions=4, formatter=stamp, gap=lengths["small_gap"])
    text = chart.text(lengths["title"], gap=lengths["small_gap"])
    text.post("Hello from the host")
    return trace, event


def values(i: int):
    return (i % 100) / 50.0 - 1.0, i // 50 % 2


def by_calls(chart, trace, event):
    for i in range(SAMPLES):
        value, state = values(i)
        trace.post(value)
        event.post(state)
        if i == RANGE_CHANGE:
            trace.set_range(-2.0, 2.0)
        chart.update()
        chart.advance(1.0 / 300.0)


def by_record(chart, trace, event):
    i = np.arange(SAMPLES)
    traced = (i % 100) / 50.0 - 1.0
    states = i // 50 % 2
    # The range changes after the sample is posted and before the update.
    assert chart.record({trace: traced[:RANGE_CHANGE], event: states[:RANGE_CHANGE]}, rate=300) == RANGE_CHANGE
    trace.post(traced[RANGE_CHANGE])
    event.post(states[RANGE_CHANGE])
    trace.set_range(-2.0, 2.0)
    chart.step(1.0 / 300.0)
    rest = slice(RANGE_CHANGE + 1, None)
    chart.record({event: states[rest].tolist(), trace: traced[rest]}, rate=300.0)


INCHES = dict(label=0.1, title=0.15, title_gap=0.25, gap=0.2, small_gap=0.1, event=0.1, axis=0.3)
# The same lengths as strings; every one converts exactly.
WITH_UNITS = dict(label="0.1in", title="0.15 in", title_gap="18pt", gap="0.2", small_gap="0.1in",
                  event="0.1in", axis="0.3in")


@pytest.mark.parametrize("pins, high_res", [(24, False), (9, True)])
@pytest.mark.parametrize("post, lengths, speed", [
    (by_calls, INCHES, 1.0),
    (by_record, INCHES, 1.0),
    (by_calls, WITH_UNITS, "60in/min"),
])
def test_python_prints_the_c_hosts_stream(mirror_host, tmp_path, pins, high_res, post, lengths, speed):
    c_out = tmp_path / "c.prn"
    subprocess.run([str(mirror_host), str(c_out), str(pins), str(int(high_res))], check=True)

    py_out = tmp_path / "py.prn"
    with stripchart.Chart(printer=pins, high_res=high_res, width="4in", speed=speed, output=py_out) as chart:
        trace, event = layout(chart, lengths)
        post(chart, trace, event)

    expected = c_out.read_bytes()
    got = py_out.read_bytes()
    assert len(expected) > 1000
    if got != expected:
        first = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), min(len(got), len(expected)))
        pytest.fail(f"streams differ at byte {first} of {len(expected)} (python {len(got)} bytes): "
                    f"python {got[first:first + 16].hex()} c {expected[first:first + 16].hex()}")


def test_output_names_the_destination_for_this_chart_only(tmp_path, monkeypatch):
    monkeypatch.setenv("SC_LPT1", str(tmp_path / "default.prn"))
    with stripchart.Chart(output=tmp_path / "chosen.prn") as chart:
        chart.trace(0.5).post(0.0)
        chart.step(0.01)
    assert (tmp_path / "chosen.prn").stat().st_size > 0
    assert not (tmp_path / "default.prn").exists()
    # The environment is as it was, so the next chart goes to the default again.
    with stripchart.Chart():
        pass
    assert (tmp_path / "default.prn").stat().st_size > 0


def test_a_later_chart_in_the_process_prints_as_the_first(tmp_path):
    streams = []
    for name in ("first.prn", "second.prn"):
        with stripchart.Chart(printer=24, width="4in", speed=1.0, output=tmp_path / name) as chart:
            trace, event = layout(chart, INCHES)
            by_calls(chart, trace, event)
            chart.advance(0.1234)  # the time base is left part way into a band
        streams.append((tmp_path / name).read_bytes())
    assert streams[0] == streams[1]


def test_record_posts_odd_values_as_post_does(tmp_path):
    odd = np.array([0.5, np.nan, np.inf, -np.inf, 1e300, -1e300, 0.0, np.nan, 0.25] * 40)
    streams = []
    for name, use_record in (("post.prn", False), ("record.prn", True)):
        with stripchart.Chart(output=tmp_path / name, speed=1.0) as chart:
            trace = chart.trace(0.5, clip=True)
            event = chart.event(0.1)
            if use_record:
                chart.record({trace: odd, event: odd}, rate=100)
            else:
                for value in odd:
                    trace.post(value)
                    event.post(value)
                    chart.step(0.01)
        streams.append((tmp_path / name).read_bytes())
    assert streams[0] == streams[1]


def test_a_time_step_posted_at_once_draws_what_posts_per_trace_draw(tmp_path):
    """chart.post(values) in each of its ways, and record(), which posts a sample's traces in one call;
    NaN is a gap in each."""
    # Eleven traces, more than a group of eight, with other windows between them.
    data = np.sin(np.arange(400 * 11).reshape(400, 11) / 37.0) * 1.2
    data[50:60, 3] = np.nan  # gaps, as trace.post(nan) and record() make them
    data[::97, 9] = np.nan
    ways = {
        "per trace": None,
        "list": lambda i: data[i].tolist(),
        "tuple": lambda i: tuple(data[i].tolist()),
        "float64 array": lambda i: data[i],
        "column of an array": lambda i: data.T[:, i],  # strided, read in place
        "big-endian array": lambda i: data[i].astype(">f8"),  # by the sequence way
        "iterator": lambda i: iter(data[i].tolist()),
        "record()": None,  # the arrays at once
    }
    streams = {}
    for name, values in ways.items():
        with stripchart.Chart(output=tmp_path / "chart.prn", speed=1.0) as chart:
            traces = []
            for k in range(11):
                traces.append(chart.trace(0.4, clip=k % 3 == 0, labels=k == 4))
                if k % 4 == 1:
                    chart.text(0.1)
            event = chart.event(0.1)
            states = np.array([i % 50 < 20 for i in range(len(data))], dtype=float)
            for i in range(0 if name == "record()" else len(data)):
                if values is None:
                    for trace, value in zip(traces, data[i]):
                        trace.post(value)
                else:
                    chart.post(values(i))
                event.post(states[i])
                chart.step(0.01)
            if name == "record()":
                chart.record({**{trace: data[:, k] for k, trace in enumerate(traces)}, event: states}, rate=100)
        streams[name] = (tmp_path / "chart.prn").read_bytes()
        (tmp_path / "chart.prn").unlink()
    assert len(streams["per trace"]) > 10000
    for name, stream in streams.items():
        assert stream == streams["per trace"], name


# record() hands the library its traces a block of samples at a time and posts
# a block without a gap untested: blocks cut at every length, gaps at their
# edges, in the trace left over from the pairs, in a whole block or nowhere.
BLOCK = 64
GAPS = {
    "none": lambda data, rng: None,
    "block edges": lambda data, rng: data.__setitem__(
        (slice(None), [i for i in (0, BLOCK - 1, BLOCK, 2 * BLOCK - 1, data.shape[1] - 1) if i < data.shape[1]]), np.nan),
    "last trace": lambda data, rng: data.__setitem__((-1, slice(None, None, 7)), np.nan),
    "final sample": lambda data, rng: data.__setitem__((data.shape[0] // 2, -1), np.nan),
    "whole block": lambda data, rng: data.__setitem__((1, slice(BLOCK, 2 * BLOCK)), np.nan),
    "scattered": lambda data, rng: data.__setitem__(rng.random(data.shape) < 0.03, np.nan),
}


@pytest.mark.parametrize("traces, samples, gaps, event", [
    (1, 1, "none", False),
    (2, BLOCK - 1, "none", False),
    (32, 4 * BLOCK, "none", False),
    (1, BLOCK + 1, "block edges", False),
    (8, 2 * BLOCK, "block edges", True),
    (5, 2 * BLOCK + 3, "last trace", False),
    (6, 3 * BLOCK + 5, "final sample", False),
    (3, 3 * BLOCK + 1, "whole block", True),
    (11, 5 * BLOCK + 7, "scattered", False),
    (32, 6 * BLOCK + 33, "scattered", True),
])
def test_record_posts_blocks_as_posts_per_trace_do(tmp_path, traces, samples, gaps, event):
    rng = np.random.default_rng(traces * 1000 + samples)
    data = np.cumsum(rng.normal(0.0, 0.08, (traces, samples)), axis=1) % 2.0 - 1.0
    GAPS[gaps](data, rng)
    states = (np.arange(samples) // 5 % 3 == 0).astype(float)
    streams = []
    for name in ("posts.prn", "record.prn"):
        with stripchart.Chart(printer=24, width="4in", speed=1.0, output=tmp_path / name) as chart:
            windows = [chart.trace(2.0 / traces, (-1.0, 1.0), clip=k % 2 == 1, labels=False) for k in range(traces)]
            flag = chart.event(0.1) if event else None
            if name == "record.prn":
                channels = dict(zip(windows, data))
                if flag is not None:
                    channels[flag] = states
                assert chart.record(channels, rate=300) == samples
            else:
                for i in range(samples):
                    for trace, value in zip(windows, data[:, i]):
                        trace.post(value)
                    if flag is not None:
                        flag.post(states[i])
                    chart.step(1 / 300)
        streams.append((tmp_path / name).read_bytes())
    assert len(streams[0]) > 1000
    assert streams[1] == streams[0]
