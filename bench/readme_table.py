#!/usr/bin/env python3
"""Prints the README's performance table from the output of one run of
`make bench` (kept in $(BUILD)/bench/bench_output.txt: the library's benchmark,
then the latency, recorder and Python ones), with the machine's core count,
its load at the start and the end of the run, and the date of the run.

Usage: bench/readme_table.py [bench_output.txt]   (standard input without one)
"""
import datetime
import os
import re
import sys


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else None
    text = open(path).read() if path else sys.stdin.read()
    when = datetime.datetime.fromtimestamp(os.path.getmtime(path), datetime.timezone.utc) if path \
        else datetime.datetime.now(datetime.timezone.utc)

    start = text.find("Summary (this run)")
    if start < 0:
        sys.exit("no summary in the benchmark's output")
    summary = text[start:]
    # Every target of the run, from each program's "Targets (this run)".
    targets = [line.strip()[len("target "):] for line in summary.splitlines()
               if line.strip().startswith("target ")]
    # Targets a benchmark prints as one sentence: "target: what: verdict (figure)".
    sentences = [line.strip()[len("target: "):] for line in summary.splitlines()
                 if line.strip().startswith("target: ")]
    charts = re.findall(r"^\s+chart\s+(.+?)\s+(\d+) chart-s per CPU-s$", summary, re.M)
    gnuplot = re.findall(r"^\s+(gnuplot(?:'s chart:| ).*)$", summary, re.M)
    updates = re.findall(r"^\s+update pass,\s+(\d+) traces\s+(\d+) ns", summary, re.M)
    python = re.findall(r"^\s+(C host \(SC_TraceValues per step\)|record\(\)|post per step \+ step\(\)|"
                        r"post per value \+ step\(\))\s+best ([\d.]+) s .*?([\d.]+) us per time step$", summary, re.M)

    # The machine's load as make bench noted it at the start and the end of the run.
    loads = re.findall(r"^load average ([\d. ]+?) at the (start|end) of the run$", text, re.M)
    load = "".join(f", load average {figures} at its {when}" for figures, when in loads)
    print(f"Figures of one run of `make bench` on {when:%Y-%m-%d} ({os.cpu_count()} cores, shared with "
          f"other work{load}); every reference comes from the same run.")
    print()
    print("| target | figure | reference | ratio | holds |")
    print("|---|---|---|---|---|")
    for line in targets:
        name, _, rest = line.partition(": ")
        fields = [f.strip() for f in rest.split(" | ")]
        verdict = fields.pop() if fields[-1] in ("holds", "DOES NOT HOLD") else ""
        if len(fields) == 4:
            case, figure, reference, ratio = fields
        else:  # a target printed in fewer fields: its case and figure, then its reference
            case, figure, reference, ratio = f"{name}: {fields[0]}", "", " | ".join(fields[1:]), ""
        print(f"| {case} | {figure} | {reference} | {ratio} | {'yes' if verdict == 'holds' else '**no**'} |")
    for line in sentences:
        case, _, outcome = line.rpartition(": ")
        print(f"| {case} | {outcome} | | | {'yes' if outcome.startswith('holds') else '**no**'} |")
    print()
    print("| case | figure |")
    print("|---|---|")
    for case, rate in charts:
        print(f"| 60 s chart shaped as `example1`, {case} | {int(rate):,} chart-s per CPU-s |")
    if updates:
        print("| one `SC_Update` between band ends, " + " / ".join(t for t, _ in updates) + " traces | "
              + " / ".join(f"{int(ns):,}" for _, ns in updates) + " ns |")
    for way, seconds, per_step in python:
        print(f"| Python, 32 traces, 60 s at 300 Hz: {way} | {float(seconds) * 1e3:.2f} ms, "
              f"{float(per_step):.2f} us per time step |")
    for line in gnuplot:
        print()
        print(line + ".")


if __name__ == "__main__":
    main()
