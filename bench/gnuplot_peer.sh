#!/usr/bin/env bash
# gnuplot on the data and layout of the whole-chart benchmark, on its best
# path: 32 traces of the first example's test signals, 60 s at 300 samples/s,
# each trace in its own binary file of (value, time) float64 pairs (faster for
# gnuplot than values alone with the time computed from the record number,
# and than ASCII); 7 x 60 inches
# of paper (the library's chart's width and length) on the 24-pin 180 dpi
# terminal, as ten 6-inch pages, time running down the paper; every strip with its border, a grid
# line along its middle and one across it every second; the title and a time
# axis with a labelled tick every 2 s and minor ticks between.
#
# It measures gnuplot's start-up alone (the same terminal and output, nothing
# plotted) and the whole process, and prints both and the difference, in CPU
# seconds (user + system, the median of several runs).
#
# Usage: bench/gnuplot_peer.sh [--peer-only | --prepare DIR] [path to stripchart_bench]
#   --peer-only   prints only gnuplot's figures, as "key value" lines.
#   --prepare DIR writes the data and the two scripts (DIR/chart.gp, the chart;
#                 DIR/startup.gp, the same terminal with nothing drawn) into
#                 DIR, checks that gnuplot draws the chart, prints its version
#                 and measures nothing: the benchmark then runs gnuplot in turn
#                 with the library's charts, so that both meet the machine in
#                 the same state.
#   otherwise     also runs the library's 32-trace chart and prints the ratio.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
peer_only=0
prepare=""
if [ "${1:-}" = --peer-only ]; then peer_only=1; shift; fi
if [ "${1:-}" = --prepare ]; then prepare="$2"; peer_only=1; shift 2; fi
bench="${1:-$here/../build/bench/bench/stripchart_bench}"
runs=${GNUPLOT_RUNS:-5}

command -v gnuplot >/dev/null || { echo "gnuplot is missing (Debian: gnuplot-nox)" >&2; exit 1; }
[ $peer_only = 1 ] || [ -x "$bench" ] || { echo "no benchmark at $bench: run make bench first" >&2; exit 1; }

if [ -n "$prepare" ]; then
  mkdir -p "$prepare"
  work="$(cd "$prepare" && pwd)"
else
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
fi

# The signals, computed as the example computes them (time accumulated by
# addition), and the layout of its windows across 7 inches of paper.
python3 - "$work" <<'PY'
import math, struct, sys
work = sys.argv[1]
freq = [2.0, 4.0, 8.0, 16.0]
pi = 3.1416
samples, step = 60 * 300, 1.0 / 300.0
times, t = [], 0.0
for _ in range(samples):
    times.append(t)
    t = step + t
def signal(k, t):
    w = (2.0 * pi) * t
    e = 1.0 if k % 8 < 4 else math.cos(w * 0.5)
    return math.sin(w * freq[k % 4]) * e
for k in range(32):
    with open(f"{work}/trace{k}.bin", "wb") as f:
        f.write(struct.pack(f"<{2 * samples}d", *(v for t in times for v in (signal(k, t), t))))

# Offsets as the example lays them out: the title at 0.5 in, 7/36 in high;
# 32 traces from there with 1/8 in gaps; the time axis 5/18 in high after them.
# The terminal's page is 7 inches across and 6 along the paper: the 60-inch
# chart is ten pages of 6 seconds, each page reading its records of every
# trace's file (skip and record count, nothing else read).
width, gap, traces, pages = 7.0, 0.125, 32, 10
trace_height = (width - 1.375) / traces - gap
rows = samples // pages
with open(f"{work}/layout.gp", "w") as gp:
    def strip(offset, height):
        # screen fractions of a strip: the paper's width across, its length down
        gp.write(f"set origin {offset / width:.6f},0\nset size {height / width:.6f},1\n")
    for page in range(pages):
        gp.write("set multiplot\nset margins 0,0,0,0\nunset key\n")
        gp.write(f"set yrange [{page * 6 + 6}:{page * 6}]\n")  # time runs down the paper
        if page == 0:
            # The title, written once at the start of the paper.
            gp.write('set label 1 "STRIP CHART LIBRARY EXAMPLES: 32 TRACES (24 PIN LOW RES)" '
                     'at screen 0.55/7.0, screen 0.01 rotate by 90 left\n')
        # The strips: dotted border and grid, a line along the middle and one every second.
        gp.write("set border 15 lt 0\nset xrange [-1:1]\nset xtics 1 format ''\nset ytics 1 format ''\n"
                 "set tics scale 0\nunset mytics\nset grid xtics ytics lt 0\n")
        x = 0.5 + 7.0 / 36.0
        for k in range(traces):
            x += gap
            strip(x, trace_height)
            gp.write(f"plot '{work}/trace{k}.bin' binary format='%float64%float64' record={rows} "
                     f"skip={page * rows * 16} using 1:2 with lines lt -1\n")
            if page == 0 and k == 0:
                gp.write("unset label 1\n")
            x += trace_height
        # The time axis: its line, a labelled tick every 2 s and 5 divisions.
        x += gap
        strip(x, 5.0 / 18.0)
        gp.write("unset grid\nset border 1 lt -1\nset ytics 2 format '00:00:%05.2f' scale 1 rotate by 90\n"
                 "set mytics 5\nset xrange [0:1]\nunset xtics\n")
        gp.write("plot NaN notitle\n")
        gp.write("unset multiplot\n")
PY

{
  echo "set terminal epson_180dpi"
  echo "set output '$work/chart.prn'"
  cat "$work/layout.gp"
} > "$work/chart.gp"
{
  echo "set terminal epson_180dpi"
  echo "set output '$work/empty.prn'"
} > "$work/startup.gp"

cpu_seconds() {  # median CPU time (user + system, to the microsecond) of $runs runs of gnuplot on $1
  python3 - "$1" "$runs" <<'PY'
import os, subprocess, sys
times = []
for _ in range(int(sys.argv[2])):
    child = subprocess.Popen(["gnuplot", sys.argv[1]], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, _, usage = os.wait4(child.pid, 0)
    times.append(usage.ru_utime + usage.ru_stime)
times.sort()
print(f"{times[len(times) // 2]:.4f}")
PY
}
gnuplot "$work/chart.gp" 2>"$work/errors" || { cat "$work/errors" >&2; exit 1; }
[ -n "${GNUPLOT_PEER_KEEP:-}" ] && cp "$work/chart.prn" "$work/chart.gp" "$GNUPLOT_PEER_KEEP"/
[ -s "$work/errors" ] && { echo "gnuplot complained:" >&2; cat "$work/errors" >&2; exit 1; }
lines=$(python3 -c 'import sys; print(open(sys.argv[1], "rb").read().count(b"\x1b*"))' "$work/chart.prn")
if [ -n "$prepare" ]; then
  echo "gnuplot_version $(gnuplot --version | awk '{print $2 "." $4}')"
  echo "gnuplot_bitimage_lines $lines"
  exit 0
fi
startup=$(cpu_seconds "$work/startup.gp")
whole=$(cpu_seconds "$work/chart.gp")
less=$(awk -v w="$whole" -v s="$startup" 'BEGIN {printf "%.4f", w - s}')

if [ $peer_only = 1 ]; then
  echo "gnuplot_version $(gnuplot --version | awk '{print $2 "." $4}')"
  echo "gnuplot_bitimage_lines $lines"
  echo "gnuplot_startup_cpu_s $startup"
  echo "gnuplot_whole_cpu_s $whole"
  echo "gnuplot_less_startup_cpu_s $less"
  exit 0
fi

SC_BENCH_NO_MEMORY=1 SC_BENCH_NO_PEER=1 "$bench" --benchmark_filter='BM_Chart60s/1/' --benchmark_repetitions=$runs \
  --benchmark_out="$work/ours.json" --benchmark_out_format=json >/dev/null 2>&1
ours=$(python3 -c 'import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
medians = [r for r in runs if r.get("aggregate_name") == "median"]
print((medians or runs)[0]["chart_s_per_cpu_s"])' "$work/ours.json")

python3 - "$startup" "$whole" "$ours" "$lines" <<'PY'
import sys
startup, whole, ours = (float(x) for x in sys.argv[1:4])
less = whole - startup
print("60 s of chart, 32 traces at 300 samples/s, 7 x 60 in of paper, 24 pins at 180 dpi (medians):")
print(f"  gnuplot start-up alone:        {startup:7.3f} CPU-s")
print(f"  gnuplot, whole process:        {whole:7.3f} CPU-s = {60 / whole:8.0f} chart-s per CPU-s  ({sys.argv[4]} bit-image lines)")
print(f"  gnuplot, less start-up:        {less:7.3f} CPU-s = {60 / less:8.0f} chart-s per CPU-s")
print(f"  this library:                  {60 / ours:7.4f} CPU-s = {ours:8.0f} chart-s per CPU-s")
print(f"  ratio to gnuplot less start-up: {ours / (60 / less):.1f}x; to the whole process: {ours / (60 / whole):.1f}x")
PY
