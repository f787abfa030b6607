#!/usr/bin/env bash
# Runs gnuplot on the data and layout of the whole-chart benchmark (32 traces of
# the first example's test signals, 60 s at 300 samples/s, 7-inch paper, 24-pin
# at 180 dpi) and prints its CPU time beside this library's, and their ratio.
# gnuplot draws fixed 7 x 6 inch pages and cannot stream, so the 60-inch chart
# is ten plots of six seconds each, each with 32 strips: once with a data file
# per trace and page, once with one shared file.
# Usage: bench/gnuplot_peer.sh [path to stripchart_bench]   (make bench builds it)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bench="${1:-$here/../build/bench/bench/stripchart_bench}"
runs=5

if ! command -v gnuplot >/dev/null; then
  echo "gnuplot is missing: installing Debian's gnuplot-nox" >&2
  if [ "$(id -u)" -eq 0 ]; then apt-get install -y -q gnuplot-nox >/dev/null; else sudo apt-get install -y -q gnuplot-nox >/dev/null; fi
fi
[ -x "$bench" ] || { echo "no benchmark at $bench: run make bench first" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import math, sys
work = sys.argv[1]
freq = [2.0, 4.0, 8.0, 16.0]
t, step, samples = 0.0, 1.0 / 300.0, 60 * 300
times = []
for _ in range(samples):
    times.append(t)
    t = step + t
def signal(k, t):
    w = (2.0 * 3.1416) * t
    e = 1.0 if k % 8 < 4 else math.cos(w * 0.5)
    return math.sin(w * freq[k % 4]) * e
with open(f"{work}/all.dat", "w") as shared:
    for t in times:
        shared.write(f"{t:.6f} " + " ".join(f"{signal(k, t):.6f}" for k in range(32)) + "\n")
for k in range(32):
    for page in range(10):
        with open(f"{work}/trace{k}-page{page}.dat", "w") as f:
            for t in times[page * 1800:(page + 1) * 1800]:
                f.write(f"{t:.6f} {signal(k, t):.6f}\n")
PY

# One script per data layout: ten pages, 32 strips each, time across the page.
plot_script() {  # $1: per-trace or shared
  echo "set terminal epson_180dpi"
  echo "set output '/dev/null'"
  echo "unset key; unset xtics; unset ytics; set yrange [-1:1]; set border 15; set grid"
  for page in $(seq 0 9); do
    from=$((page * 6)); to=$((page * 6 + 6))
    echo "set xrange [$from:$to]"
    echo "set multiplot layout 32,1 margins 0.03,0.97,0.03,0.97 spacing 0,0.002"
    for k in $(seq 0 31); do
      if [ "$1" = per-trace ]; then echo "plot '$work/trace$k-page$page.dat' using 1:2 with lines"
      else echo "plot '$work/all.dat' every ::$((page * 1800))::$((page * 1800 + 1799)) using 1:$((k + 2)) with lines"; fi
    done
    echo "unset multiplot"
  done
}
plot_script per-trace > "$work/per-trace.gp"
plot_script shared > "$work/shared.gp"

cpu_seconds() {  # median CPU time (user + system) of $runs runs of gnuplot on $1
  for _ in $(seq $runs); do
    /usr/bin/time -f "%U %S" gnuplot "$1" 2>&1 >/dev/null | tail -1 | awk '{print $1 + $2}'
  done | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'
}
per_trace=$(cpu_seconds "$work/per-trace.gp")
shared=$(cpu_seconds "$work/shared.gp")

SC_BENCH_NO_MEMORY=1 "$bench" --benchmark_filter='BM_Chart60s/1$' --benchmark_repetitions=$runs \
         --benchmark_report_aggregates_only=true --benchmark_out="$work/ours.json" --benchmark_out_format=json >/dev/null 2>&1
ours=$(
python3 -c 'import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
print(next(r["chart_s_per_cpu_s"] for r in runs if r.get("aggregate_name") == "median"))' "$work/ours.json")

python3 - "$per_trace" "$shared" "$ours" <<'PY'
import sys
per_trace, shared, ours = (float(x) for x in sys.argv[1:])
print("60 s of chart, 32 traces at 300 samples/s, 7-inch paper, 24 pins at 180 dpi (medians):")
print(f"  gnuplot, a file per trace:   {per_trace:7.3f} CPU-s  = {60 / per_trace:9.0f} chart-s per CPU-s")
print(f"  gnuplot, one shared file:    {shared:7.3f} CPU-s  = {60 / shared:9.0f} chart-s per CPU-s")
print(f"  this library:                {60 / ours:7.4f} CPU-s  = {ours:9.0f} chart-s per CPU-s")
print(f"  ratio to gnuplot's best:     {ours / (60 / per_trace if per_trace < shared else 60 / shared):.1f}x (target 10x)")
PY
