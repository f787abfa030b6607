"""The README's serial example, as written, charts what a serial line sends."""

import os
import re
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

EXAMPLE = Path(__file__).resolve().parents[1] / "examples" / "serial_chart.py"
README = Path(__file__).resolve().parents[2] / "README.md"


def python_blocks():
    return re.findall(r"```python\n(.*?)```", README.read_text(), re.S)


def test_readme_shows_the_example_file():
    assert EXAMPLE.read_text() in python_blocks()


def test_readme_first_example_runs(tmp_path):
    exec(compile(python_blocks()[0], "README.md", "exec"), {})
    stream = (tmp_path / "chart.prn").read_bytes()
    assert stream.endswith(b"\x0c") and stream.count(b"\x1b*") > 20


def run_example(tmp_path, finish):
    master, slave = os.openpty()
    output = tmp_path / "serial.prn"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    child = subprocess.Popen([sys.executable, str(EXAMPLE), os.ttyname(slave), "115200", str(output)],
                             env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    os.close(slave)
    try:
        for i in range(100):  # 1.5 s: the paper moves 7.5 mm, three bands
            line = "pump started\n" if i == 20 else f"{i % 20 - 10},{(i * 7) % 20 - 10} {5.5}\n"
            os.write(master, line.encode())
            time.sleep(0.015)
        time.sleep(0.2)
        finish(master, child)
        out, err = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
        try:
            os.close(master)
        except OSError:
            pass
    assert (child.returncode, out, err) == (0, b"", b"")
    return output.read_bytes()


@pytest.mark.parametrize("finish", [
    lambda master, child: os.close(master),  # the device goes away
    lambda master, child: child.send_signal(signal.SIGINT),  # Ctrl-C
], ids=["device-gone", "ctrl-c"])
def test_serial_example_prints_a_closed_chart(tmp_path, finish):
    stream = run_example(tmp_path, finish)
    reset = stream[:stream.index(b"\x1b*")]  # what the printer is sent before the first band
    assert reset.startswith(b"\x1b@")
    assert stream.endswith(reset + b"\x0c")  # reset again and the page ejected: the chart was closed
    assert stream.count(b"\x1b*") >= 3  # one bit-image line per band: the paper moved with the clock
