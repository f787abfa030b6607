"""record() beside a C host doing the same work: a minute of 32 traces at 300
samples per second, from the same numbers, onto the same paper. Reports the
times of both and their ratio, and whether the two streams are identical."""

from __future__ import annotations

import argparse
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests"))

import stripchart  # noqa: E402
from chost import build_host  # noqa: E402


def python_run(data: np.ndarray, rate: float, output: Path) -> float:
    traces = data.shape[0]
    start = time.perf_counter()
    with stripchart.Chart(printer=24, width=8.0, speed=1.0, output=output) as chart:
        windows = [chart.trace(7.5 / traces - 0.03, (-1.0, 1.0), labels=False, gap=0.03) for _ in range(traces)]
        chart.record(dict(zip(windows, data)), rate=rate)
    return time.perf_counter() - start


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--traces", type=int, default=32)
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--rate", type=float, default=300.0)
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--work", type=Path, help="directory for the C host and the streams (default: a temporary one)")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as scratch:
        work = args.work or Path(scratch)
        work.mkdir(parents=True, exist_ok=True)
        host = build_host(HERE / "record_host.c", work / "host", "-O2")  # the extension's optimisation
        samples = int(args.seconds * args.rate)
        t = np.arange(samples) / args.rate
        data = np.stack([np.sin(2 * np.pi * (0.5 + 0.25 * k) * t + k) * (0.5 + 0.5 * np.cos(t / (k + 1)))
                         for k in range(args.traces)])
        data_file = work / "signals.f64"
        data.tofile(data_file)

        c_times, py_times = [], []
        for run in range(args.runs):  # interleaved, so drift in the machine's load hits both
            c_out, py_out = work / f"c{run}.prn", work / f"py{run}.prn"
            result = subprocess.run([str(host), str(data_file), str(args.traces), str(samples), str(args.rate),
                                     str(c_out)], check=True, capture_output=True, text=True)
            c_times.append(float(result.stdout))
            py_times.append(python_run(data, args.rate, py_out))
        same = all((work / f"c{r}.prn").read_bytes() == (work / f"py{r}.prn").read_bytes() for r in range(args.runs))

    print(f"record(): {args.traces} traces, {args.seconds:g} s at {args.rate:g} Hz ({samples} samples), "
          f"24-pin low res, 8 in wide; {args.runs} runs each")
    print(f"  C host   best {min(c_times):.3f} s  median {statistics.median(c_times):.3f} s")
    print(f"  Python   best {min(py_times):.3f} s  median {statistics.median(py_times):.3f} s")
    print(f"  Python / C: {min(py_times) / min(c_times):.2f} (best), "
          f"{statistics.median(py_times) / statistics.median(c_times):.2f} (median); "
          f"streams identical: {'yes' if same else 'NO'}")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
