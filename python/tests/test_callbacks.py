"""Time label formatters: what they receive, and exceptions raised inside them
surfacing from the call that ran them, whole and once."""

import os
import signal
import subprocess
import sys
import threading

import numpy as np
import pytest

import stripchart
from stripchart import ChartError


class Boom(Exception):
    pass


def run(chart, seconds, rate=100):
    for _ in range(int(seconds * rate)):
        chart.step(1.0 / rate)


def test_formatter_gets_each_major_tick_in_order():
    calls = []

    def label(seconds, count):
        calls.append((seconds, count))
        return f"{count}"

    with stripchart.Chart(output="c.prn", speed=1.0) as chart:
        chart.time_axis(0.3, interval=0.5, formatter=label)
        run(chart, 2.0)
    assert [count for _, count in calls] == list(range(len(calls)))
    assert len(calls) >= 4
    assert [seconds for seconds, _ in calls] == pytest.approx([0.5 * n for n, _ in enumerate(calls)])


def test_no_label_is_the_same_as_no_formatter(tmp_path):
    streams = []
    for name, formatter in (("none.prn", None), ("empty.prn", lambda s, n: None)):
        with stripchart.Chart(output=tmp_path / name, speed=1.0) as chart:
            chart.time_axis(0.3, interval=0.5, formatter=formatter)
            run(chart, 2.0)
        streams.append((tmp_path / name).read_bytes())
    assert streams[0] == streams[1]


@pytest.mark.parametrize("drive", ["step", "update", "record", "close"])
def test_exception_in_formatter_is_raised_from_the_call_that_ran_it(capfd, drive):
    armed = {"at": None}
    raised_objects = []

    def label(seconds, count):
        if armed["at"] is not None and count >= armed["at"]:
            error = Boom(f"tick {count}")
            raised_objects.append(error)
            raise error
        return f"{seconds:.0f}"

    chart = stripchart.Chart(output="c.prn", speed=1.0)
    trace = chart.trace(0.5)
    chart.time_axis(0.3, interval=0.25, formatter=label)
    run(chart, 1.0)
    armed["at"] = 0
    with pytest.raises(Boom) as caught:
        if drive == "step":
            run(chart, 1.0)
        elif drive == "update":
            chart.advance(1.0)
            chart.update()
        elif drive == "record":
            chart.record({trace: np.zeros(300)}, rate=100)
        else:
            chart.close()
    # The first exception, the very object, and only one per call.
    assert caught.value is raised_objects[0]
    assert len(raised_objects) == 1
    if drive != "close":
        armed["at"] = None
        run(chart, 1.0)  # the chart goes on and labels again
        chart.close()
    assert chart.closed
    assert capfd.readouterr() == ("", "")
    stripchart.Chart(output="d.prn").close()


@pytest.mark.parametrize("result, error", [(42, TypeError), (b"1 s", TypeError), ("a\0b", ValueError)])
def test_formatter_returning_a_bad_label(result, error):
    with stripchart.Chart(output="c.prn", speed=1.0) as chart:
        chart.time_axis(0.3, interval=0.5, formatter=lambda s, n: result)
        with pytest.raises(error):
            run(chart, 1.0)


def test_formatter_must_be_callable():
    with stripchart.Chart(output="c.prn") as chart:
        with pytest.raises(TypeError):
            chart.time_axis(0.3, formatter="%.1f")


def test_formatter_may_post_but_not_close():
    outcomes = []

    def label(seconds, count):
        notes.post(f"tick {count}")  # the library allows calls from its callbacks
        try:
            chart.close()
        except ChartError as error:
            outcomes.append(error)
        return None

    with stripchart.Chart(output="c.prn", speed=1.0) as chart:
        notes = chart.text(0.15)
        chart.time_axis(0.3, interval=0.5, formatter=label)
        run(chart, 1.0)
        assert not chart.closed
    assert outcomes and all("callbacks" in str(e) and e.status is None for e in outcomes)


def test_another_thread_waits_while_record_runs():
    """record() lets other Python threads run; their chart calls wait their turn."""
    posted = []
    with stripchart.Chart(output="c.prn", speed=1.0) as chart:
        trace = chart.trace(0.5)
        notes = chart.text(0.15)
        chart.time_axis(0.3, interval=0.5, formatter=lambda s, n: f"{s:.1f}")
        data = np.sin(np.arange(60_000) / 100.0)

        def annotate():
            for i in range(200):
                notes.post(f"note {i}")
                posted.append(i)

        worker = threading.Thread(target=annotate)
        worker.start()
        assert chart.record({trace: data}, rate=1000) == data.size
        worker.join()
    assert posted == list(range(200))


def test_ctrl_c_stops_record():
    started = threading.Event()

    def interrupt_once_running():
        started.wait()
        os.kill(os.getpid(), signal.SIGINT)

    killer = threading.Thread(target=interrupt_once_running)
    killer.start()
    with stripchart.Chart(output="c.prn", speed=1.0) as chart:
        trace = chart.trace(0.5)
        ticks = []

        def label(seconds, count):
            ticks.append(count)
            started.set()

        chart.time_axis(0.3, interval=1.0, formatter=label)
        samples = np.zeros(5_000_000)  # 5000 ticks at 1 kHz: far longer than the signal takes
        with pytest.raises(KeyboardInterrupt):
            chart.record({trace: samples}, rate=1000)
        killer.join()
        assert len(ticks) < 1000  # stopped by the signal, not after the last sample
        chart.step(0.1)  # usable afterwards


SLOW_PRINTER = r"""
import os, sys, threading, time
import stripchart

fifo = sys.argv[1]
os.mkfifo(fifo)
reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
received = []

def printer():  # takes its time, then reads everything
    time.sleep(0.3)
    os.set_blocking(reader, True)
    while chunk := os.read(reader, 1 << 16):
        received.append(len(chunk))

thread = threading.Thread(target=printer)
thread.start()
with stripchart.Chart(output=fifo, speed=1.0) as chart:
    trace = chart.trace(7.0)
    for i in range(3000):
        trace.post(i % 2)
        chart.step(0.01)
thread.join()
print(sum(received))
"""


def test_other_threads_run_while_the_printer_is_slow(tmp_path):
    """A chart writing into a full pipe waits without the interpreter lock; were it
    held, the thread that empties the pipe could never run (the run would hang)."""
    result = subprocess.run([sys.executable, "-c", SLOW_PRINTER, str(tmp_path / "printer")],
                            capture_output=True, text=True, timeout=120,
                            env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert result.returncode == 0, result.stderr
    assert int(result.stdout) > 1 << 18  # several times what a pipe holds


SLOW_RECORD = r"""
import os, signal, sys, threading, time
import numpy as np
import stripchart

mode, fifo = sys.argv[1], sys.argv[2]
os.mkfifo(fifo)
reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
fast = threading.Event()

def printer():  # 4 KiB a second once the chart has begun, until told to take everything
    time.sleep(0.3)
    os.set_blocking(reader, True)
    while chunk := os.read(reader, 1 << 16 if fast.is_set() else 512):
        if not fast.is_set():
            time.sleep(0.125)

threading.Thread(target=printer, daemon=True).start()
sent = []

def interrupt():
    time.sleep(1.0)
    sent.append(time.monotonic())
    os.kill(os.getpid(), signal.SIGINT)

threading.Thread(target=interrupt).start()
if mode == "printer":  # a light chart that soon fills the queue of a slow printer
    chart = stripchart.Chart(output=fifo, speed=1.0)
    channels = {chart.trace(7.0): np.sin(np.arange(600_000) / 50.0)}
    rate = 300
else:  # samples far apart on fast paper: each takes 150 bands of 28 traces to draw
    chart = stripchart.Chart(output=os.devnull, speed=10.0)
    channels = {chart.trace(0.2, gap=0.03, labels=False): np.sin(np.arange(2000) * (k + 1)) for k in range(28)}
    rate = 0.5
with chart:
    try:
        chart.record(channels, rate=rate)
        outcome = "finished"
        try:
            time.sleep(5)  # the signal lands here, not in close()
        except KeyboardInterrupt:
            pass
    except KeyboardInterrupt:
        outcome = f"{time.monotonic() - sent[0]:.3f}"
    fast.set()
print(outcome)
"""


@pytest.mark.parametrize("mode", ["printer", "drawing"])
def test_ctrl_c_stops_record_whatever_holds_it_up(tmp_path, mode):
    """Neither a printer that takes its time (a library that waits for room in
    a full queue) nor samples that take long to draw hold KeyboardInterrupt back."""
    result = subprocess.run([sys.executable, "-c", SLOW_RECORD, mode, str(tmp_path / "printer")], capture_output=True,
                            text=True, timeout=300,
                            env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), SC_LPT1_BUFFER="65536"))
    assert result.returncode == 0, result.stderr
    if mode == "printer" and result.stdout.strip() == "finished":
        pytest.skip("record() ended before the signal: the library did not wait for the slow printer")
    # The queue and the pipe hold 30 s of this printer, and 1024 of those
    # samples take over a minute to draw: it arrives long before either.
    assert float(result.stdout) < 2.0, result.stdout
