"""Every status the library reports arrives as ChartError with its code and text;
the chart's own state errors too; nothing is printed."""

import numpy as np
import os
import signal
import socket
import threading
import time

import pytest

import stripchart
from stripchart import ChartError, _core

ON_OPEN_CHART = [
    # (operation, library call, status)
    (lambda c: c.trace(1.0, range=(1, 1)), "SC_SetTraceRange", stripchart.ERR_YRANGE),
    (lambda c: c.trace(1.0).set_range(2.0, 2.0), "SC_SetTraceRange", stripchart.ERR_YRANGE),
    (lambda c: c.trace(1.0, offset=0), "SC_AddTraceWindow", stripchart.ERR_OFFSET),
    (lambda c: c.event(0.1, offset="-1mm"), "SC_AddEventWindow", stripchart.ERR_OFFSET),
    (lambda c: c.trace(0), "SC_AddTraceWindow", stripchart.ERR_HEIGHT),
    (lambda c: c.text("-2pt"), "SC_AddTextWindow", stripchart.ERR_HEIGHT),
    (lambda c: c.set_time_grids(0), "SC_SetTimeGrids", stripchart.ERR_INTERVAL),
    (lambda c: c.title(0.2, "T", interval="0s"), "SC_AddTitleWindow", stripchart.ERR_INTERVAL),
    (lambda c: c.time_axis(0.2, interval=0.0001), "SC_AddTimeWindow", stripchart.ERR_INTERVAL),
    (lambda c: c.set_horizontal_grids(0), "SC_SetHorizontalGrids", stripchart.ERR_DIVISIONS),
    (lambda c: c.set_value_labels(format=None), "SC_SetYLabels", stripchart.ERR_NULL_STRING),
    (lambda c: c.set_value_labels(height=0), "SC_SetYLabels", stripchart.ERR_CHAR_HEIGHT),
    (lambda c: c.set_value_labels(format="%d"), "SC_SetYLabels", stripchart.ERR_FORMAT),
    (lambda c: c.record({c.text(0.2): [1.0]}, rate=10), "SC_Trace", stripchart.ERR_WINDOW_TYPE),
    (lambda c: c.record({c.time_axis(0.2): np.zeros(3)}, rate=10), "SC_Trace", stripchart.ERR_WINDOW_TYPE),
    (lambda c: (_core._fail_allocation_after(1), c.trace(1.0)), "SC_AddTraceWindow", stripchart.ERR_MEMORY),
    (lambda c: (_core._fail_allocation_after(1), c.title(0.2, "T")), "SC_AddTitleWindow", stripchart.ERR_MEMORY),
]


@pytest.mark.parametrize("operation, call, status", ON_OPEN_CHART)
def test_library_status_raises_chart_error(capfd, operation, call, status):
    with stripchart.Chart(output="c.prn") as chart:
        with pytest.raises(ChartError) as raised:
            operation(chart)
        chart.trace(0.5).post(1.0)  # the chart goes on after the error
        chart.step(0.1)
    assert raised.value.status == status
    assert str(raised.value) == f"{call}(): {stripchart.error_text(status)}"
    assert capfd.readouterr() == ("", "")


@pytest.mark.parametrize("arguments, status", [
    (dict(printer=12), stripchart.ERR_PRINTER),
    (dict(width=0), stripchart.ERR_PAPER),
    (dict(speed="-1mm/s"), stripchart.ERR_PAPER),
])
def test_opening_errors_leave_no_chart_open(arguments, status):
    with pytest.raises(ChartError) as raised:
        stripchart.Chart(output="c.prn", **arguments)
    assert raised.value.status == status
    assert str(raised.value).startswith("SC_Init(): ")
    stripchart.Chart(output="next.prn").close()


def test_out_of_memory_while_opening():
    _core._fail_allocation_after(1)
    with pytest.raises(ChartError) as raised:
        stripchart.Chart(output="c.prn")
    assert raised.value.status == stripchart.ERR_MEMORY
    assert _core._live_blocks() == 0


def test_one_chart_per_process():
    with stripchart.Chart(output="first.prn") as first:
        with pytest.raises(ChartError, match="already open") as raised:
            stripchart.Chart(output="second.prn")
        assert raised.value.status is None
        first.trace(0.5).post(0.5)
        first.update()
    with stripchart.Chart(output="third.prn"):
        pass


def test_calls_on_a_closed_chart_raise():
    chart = stripchart.Chart(output="c.prn")
    trace, event, text, title = chart.trace(0.5), chart.event(0.1), chart.text(0.2), chart.title(0.2)
    chart.close()
    chart.close()  # closing twice is harmless, as for files
    calls = [chart.update, lambda: chart.advance(1), lambda: chart.step(1), lambda: chart.post([1.0]),
             lambda: chart.trace(0.5),
             lambda: chart.next_offset, lambda: chart.set_time_grids(1), lambda: chart.record({trace: [1]}, 10),
             lambda: trace.post(1), lambda: trace.set_range(0, 1), lambda: event.post(1),
             lambda: text.post("x"), lambda: title.set("x")]
    for call in calls:
        with pytest.raises(ChartError, match="closed"):
            call()
    # A window stays dead when a later chart is open: its handle belongs to the old one.
    with stripchart.Chart(output="d.prn") as later:
        with pytest.raises(ChartError, match="closed"):
            trace.post(1)
        with pytest.raises(ChartError, match="closed"):
            later.record({trace: [1.0]}, rate=10)
        assert trace.closed and not later.closed


def _bad_destinations(tmp_path):
    """Destinations that cannot be used, each with PATH and the library's reason."""
    spooler = tmp_path / "spooler"
    spooler.mkdir()
    (spooler / "lp").write_text("#!/bin/sh\ncat > /dev/null\n")
    (spooler / "lpstat").write_text('#!/bin/sh\n[ "$1" = -p ] && [ "$2" = office ] && exit 0\nexit 1\n')
    for tool in ("lp", "lpstat"):
        (spooler / tool).chmod(0o700)
    refusing = socket.socket()
    refusing.bind(("127.0.0.1", 0))  # bound, never listening: connections are refused
    port = refusing.getsockname()[1]
    path = os.environ["PATH"]
    missing = str(tmp_path / "no such dir" / "c.prn")
    rows = [
        (missing, path, missing + ": No such file or directory"),
        ("/dev/sc-test-no-printer", path, "/dev/sc-test-no-printer: No such file or directory"),
        ("lp:", str(tmp_path / "nothing"), "lp: command not found"),
        ("lp:NOQUEUE", f"{spooler}:{path}", "lp:NOQUEUE: the spooler has no queue NOQUEUE"),
        (f"tcp:127.0.0.1:{port}", path, f"127.0.0.1:{port}: Connection refused"),
        ("tcp:no-such-host.invalid", path, "no-such-host.invalid:9100: Name or service not known"),
    ]
    return refusing, rows


def test_a_printer_that_is_not_ready_raises_with_the_reason(tmp_path, monkeypatch):
    refusing, rows = _bad_destinations(tmp_path)
    with refusing:
        for output, path, reason in rows:
            monkeypatch.setenv("PATH", path)
            with pytest.raises(ChartError) as raised:
                stripchart.Chart(output=output)
            assert str(raised.value) == "The printer on port 0 is not ready: " + reason
            assert raised.value.printer == reason
            assert raised.value.status is None
    monkeypatch.undo()
    stripchart.Chart(output="c.prn").close()


def test_a_chart_that_the_printer_lost_names_the_loss(tmp_path):
    chart = stripchart.Chart(output="/dev/full")
    chart.step(2.0)
    with pytest.raises(ChartError) as raised:
        chart.close()
    assert raised.value.printer.startswith("/dev/full: No space left on device; ")
    assert raised.value.printer.endswith(" not printed")
    assert str(raised.value) == "Not every byte of the chart reached the printer on port 0: " + raised.value.printer


@pytest.mark.parametrize("arguments, error", [
    (dict(width="8 furlongs"), ValueError),
    (dict(width="in"), ValueError),
    (dict(width=True), TypeError),
    (dict(speed="25mm/day"), ValueError),
    (dict(unit="yd"), ValueError),
    (dict(unit=0.0), ValueError),
    (dict(output="a\0b"), ValueError),
])
def test_bad_arguments_raise_before_the_library_runs(arguments, error):
    with pytest.raises(error):
        stripchart.Chart(**arguments)


def test_bad_record_arguments():
    with stripchart.Chart(output="c.prn") as chart:
        trace, event = chart.trace(0.5), chart.event(0.1)
        cases = [
            (({trace: [1, 2], event: [1]}, 10), ValueError),
            (({trace: np.zeros((2, 2))}, 10), ValueError),
            (({trace: [1]}, 0), ValueError),
            (({trace: [1]}, float("inf")), ValueError),
            (({}, 10), ValueError),
            (({"trace": [1]}, 10), TypeError),
            (({trace: ["a"]}, 10), (TypeError, ValueError)),
        ]
        for (channels, rate), error in cases:
            with pytest.raises(error):
                chart.record(channels, rate=rate)
        with pytest.raises(ValueError):
            chart.text(0.2).post("a\0b")


def test_bytes_that_do_not_reach_the_printer_raise_on_close():
    chart = stripchart.Chart(output="/dev/full")  # every write fails: the device is full
    chart.trace(0.5).post(0.5)
    chart.step(0.1)
    with pytest.raises(ChartError, match="Not every byte") as raised:
        chart.close()
    assert raised.value.status is None and chart.closed


def test_record_refuses_windows_closed_while_their_values_were_read():
    class ClosesTheChart:
        def __array__(self, dtype=None):
            chart.close()
            return np.zeros(3)

    chart = stripchart.Chart(output="c.prn")
    trace = chart.trace(0.5)
    with pytest.raises(ChartError, match="closed"):
        chart.record({trace: ClosesTheChart()}, rate=10)
    assert chart.closed


def test_a_time_steps_values_are_one_number_for_each_trace():
    with stripchart.Chart(output="c.prn") as chart:
        with pytest.raises(ValueError, match="has none"):
            chart.post([])
        chart.trace(0.5)
        chart.event(0.1)  # posts of its own: not among post()'s values
        chart.trace(0.5)
        for values, error, match in [([1.0], ValueError, "2 values, not 1"),
                                     ((1.0, 2.0, 3.0), ValueError, "2 values, not 3"),
                                     (np.zeros(3), ValueError, "2 values, not 3"),
                                     (np.zeros((2, 1)), ValueError, "one-dimensional"),
                                     ([1.0, "2"], TypeError, "not str"),
                                     ([1.0, None], TypeError, "not NoneType"),
                                     (3.0, TypeError, "sequence of numbers")]:
            with pytest.raises(error, match=match):
                chart.post(values)
        with pytest.raises(TypeError, match="one argument"):
            chart.post([1.0, 2.0], [3.0])
        with pytest.raises(TypeError, match="one argument"):
            chart.step(sec=0.1)
        with pytest.raises(TypeError):
            chart.step("1s")
        chart.post(values=[1, 2.5])
        chart.step(seconds=0.1)


def test_ctrl_c_while_close_waits_for_a_stalled_printer_gives_the_rest_up():
    stalled = socket.socket()
    stalled.bind(("127.0.0.1", 0))
    stalled.listen(8)  # accepts in the kernel, never reads: the printer takes nothing
    with stalled:
        chart = stripchart.Chart(output=f"tcp:127.0.0.1:{stalled.getsockname()[1]}", look_behind=0)
        trace = chart.trace(1.0)
        for i in range(40000):  # megabytes of bands, more than the connection holds
            trace.post((i % 100) / 50 - 1)
            chart.step(0.01)
        timer = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
        started = time.monotonic()
        timer.start()
        with pytest.raises(KeyboardInterrupt):
            chart.close()
        timer.join()
        assert time.monotonic() - started < 20, "the close waited for the printer's time limit"
        assert chart.closed
