#!/usr/bin/env python3
"""Prints the README's performance table from the output of one run of the
benchmark (make bench keeps it in $(BUILD)/bench/bench_output.txt), with the
machine's core count and the date of the run.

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

    summary = text[text.find("Summary (this run)"):]
    if not summary:
        sys.exit("no summary in the benchmark's output")
    targets = [line.strip()[len("target "):] for line in summary.splitlines()
               if line.strip().startswith("target ")]
    charts = re.findall(r"^\s+chart\s+(.+?)\s+(\d+) chart-s per CPU-s$", summary, re.M)
    gnuplot = re.search(r"^\s+(gnuplot .*)$", summary, re.M)
    updates = re.findall(r"^\s+update pass,\s+(\d+) traces\s+(\d+) ns", summary, re.M)
    memory = re.findall(r"^\s+(\d+ traces.*?)\s+60 s: (\d+) KiB\s+3600 s: (\d+) KiB", summary, re.M)

    print(f"Figures of one run of `make bench` on {when:%Y-%m-%d} ({os.cpu_count()} cores, shared with "
          "other work); every reference comes from the same run.")
    print()
    print("| target | figure | reference | ratio | holds |")
    print("|---|---|---|---|---|")
    for line in targets:
        name, _, rest = line.partition(": ")
        fields = [f.strip() for f in rest.split(" | ")]
        if len(fields) != 5:
            print(f"| {name}: {rest} | | | | |")
            continue
        case, figure, reference, ratio, verdict = fields
        print(f"| {case} | {figure} | {reference} | {ratio} | {'yes' if verdict == 'holds' else '**no**'} |")
    print()
    print("| case | figure |")
    print("|---|---|")
    for case, rate in charts:
        print(f"| 60 s chart shaped as `example1`, {case} | {int(rate):,} chart-s per CPU-s |")
    if updates:
        print("| one `SC_Update` between band ends, " + " / ".join(t for t, _ in updates) + " traces | "
              + " / ".join(f"{int(ns):,}" for _, ns in updates) + " ns |")
    for case, minute, hour in memory:
        print(f"| peak resident memory, {case}, 60 s and 3600 s of chart | {int(minute):,} KiB and {int(hour):,} KiB |")
    if gnuplot:
        print()
        print(gnuplot.group(1) + ".")


if __name__ == "__main__":
    main()
