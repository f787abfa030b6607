"""The ways Python posts a chart, beside a C host doing the same work: a minute
of 32 traces at 300 samples per second, from the same numbers, onto the same
paper. Each way is timed in CPU seconds of the process (its writer thread too)
from its first post to the end of close(), the C host over the same span; the
runs of all four take turns, and each figure is the best of its runs. Prints
the figures, the targets with their verdicts, and whether every stream is the
C host's, byte for byte.

  record()          whole arrays, posted inside C++ (a sample's trace values in
                    one SC_TraceValues call, as the C host posts them)
  post per step     chart.post(values) (one value for each trace, in the order
                    they were made, in one SC_TraceValues call), then chart.step(dt)
  post per value    trace.post(value) for each trace, then chart.step(dt)
"""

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


def python_run(data: np.ndarray, rate: float, output: Path, way: str) -> float:
    traces = data.shape[0]
    step = 1.0 / rate
    rows = data.T.tolist() if way != "record" else None  # a time step's values, as a live source gives them
    with stripchart.Chart(printer=24, width=8.0, speed=1.0, output=output) as chart:
        windows = [chart.trace(7.5 / traces - 0.03, (-1.0, 1.0), labels=False, gap=0.03) for _ in range(traces)]
        start = time.process_time()
        if way == "record":
            chart.record(dict(zip(windows, data)), rate=rate)
        elif way == "step":
            post, advance = chart.post, chart.step
            for values in rows:
                post(values)
                advance(step)
        else:
            posts = [w.post for w in windows]
            advance = chart.step
            for values in rows:
                for post, value in zip(posts, values):
                    post(value)
                advance(step)
        chart.close()
    return time.process_time() - start


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--traces", type=int, default=32)
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--rate", type=float, default=300.0)
    parser.add_argument("--runs", type=int, default=31)
    parser.add_argument("--work", type=Path, help="directory for the C host and the streams (default: a temporary one)")
    args = parser.parse_args()

    ways = ("record", "step", "value")
    with tempfile.TemporaryDirectory() as scratch:
        work = args.work or Path(scratch)
        work.mkdir(parents=True, exist_ok=True)
        host = build_host(HERE / "record_host.c", work / "host", "-O3")  # the extension's optimisation
        samples = int(args.seconds * args.rate)
        t = np.arange(samples) / args.rate
        data = np.stack([np.sin(2 * np.pi * (0.5 + 0.25 * k) * t + k) * (0.5 + 0.5 * np.cos(t / (k + 1)))
                         for k in range(args.traces)])
        data_file = work / "signals.f64"
        data.tofile(data_file)

        times = {way: [] for way in ("C",) + ways}
        same = True
        for run in range(args.runs):  # in turns, so that drift in the machine's load meets all alike
            c_out = work / f"c{run}.prn"
            result = subprocess.run([str(host), str(data_file), str(args.traces), str(samples), str(args.rate),
                                     str(c_out)], check=True, capture_output=True, text=True)
            times["C"].append(float(result.stdout))
            for way in ways:
                out = work / f"{way}{run}.prn"
                times[way].append(python_run(data, args.rate, out, way))
                same = same and out.read_bytes() == c_out.read_bytes()
                out.unlink()
            c_out.unlink()

    best = {way: min(v) for way, v in times.items()}
    per_step = {way: best[way] / samples * 1e6 for way in best}
    print(f"Python: {args.traces} traces, {args.seconds:g} s at {args.rate:g} Hz ({samples} time steps), "
          f"24-pin low res, 8 in wide; best of {args.runs} runs each, CPU time from the first post to the end of close()")
    names = {"C": "C host (SC_TraceValues per step)", "record": "record()", "step": "post per step + step()",
             "value": "post per value + step()"}
    for way in ("C",) + ways:
        print(f"  {names[way]:30s} best {best[way]:.4f} s  median {statistics.median(times[way]):.4f} s  "
              f"{per_step[way]:.2f} us per time step")
    print(f"  streams identical to the C host's: {'yes' if same else 'NO'}")
    print()
    print("Targets (this run)")

    def verdict(holds: bool) -> str:
        return "holds" if holds else "DOES NOT HOLD"

    chart = f"{args.traces} traces, {args.seconds:g} s at {args.rate:g} Hz"
    r = best["record"] / best["C"]
    print(f"  target python record: {chart}, record() | {best['record'] * 1e3:.2f} ms | "
          f"C host {best['C'] * 1e3:.2f} ms | {r:.2f}x the C host, target within 1.05x | {verdict(r <= 1.05)}")
    s = best["step"] / best["record"]
    print(f"  target python post per step: {chart}, chart.post(values) and chart.step(dt) | "
          f"{best['step'] * 1e3:.2f} ms | record() {best['record'] * 1e3:.2f} ms | "
          f"{s:.2f}x record(), target within 2x | {verdict(s <= 2.0)}")
    print(f"  (post per value and step(): {best['value'] * 1e3:.2f} ms, {best['value'] / best['record']:.1f}x record())")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
