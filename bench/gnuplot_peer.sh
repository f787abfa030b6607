#!/usr/bin/env bash
# gnuplot on the data and layout of the whole-chart benchmark, on its best
# path: 32 traces of the first example's test signals, 60 s at 300 samples/s,
# each trace in its own binary file of (value, time) float64 pairs (faster for
# gnuplot than values alone with the time computed from the record number,
# and than ASCII); 7 x 60 inches of paper (the library's chart's width and
# length) on the 24-pin 180 dpi terminal, as ten 6-inch pages, time running
# down the paper; every strip with its border, a grid line along its middle
# and one across it every second; the title and a time axis with a labelled
# tick every 2 s and minor ticks between. The timed runs print to /dev/null,
# as the library's charts do, with glibc's malloc told to keep what it freed
# ($GNUPLOT_PEER_TUNABLES): gnuplot allocates and frees large blocks for
# every plot, and mapping and trimming them costs it a fifth of its time.
#
# Every run first checks what gnuplot drew, from its printer stream: ten
# pages of 45 bit-image lines, each line 1264 dots wide (the 7-inch page),
# and on every line of every page dots in every strip beyond those of the
# same layout with no traces plotted (the borders and grids).
#
# It measures gnuplot's start-up alone (the same terminal and output, nothing
# plotted) and the whole process, and prints both and the difference, in CPU
# seconds (user + system, the median of several runs).
#
# Usage: bench/gnuplot_peer.sh [--peer-only | --prepare DIR] [path to stripchart_bench]
#   --peer-only   prints only gnuplot's figures, as "key value" lines.
#   --prepare DIR writes the data and the scripts into DIR (DIR/chart.gp, the
#                 chart into DIR/chart.prn; DIR/timed.gp, the same chart into
#                 /dev/null; DIR/startup.gp, the same terminal with nothing
#                 drawn), checks what gnuplot draws, prints its version and
#                 the check's figures and measures nothing: the benchmark then
#                 runs gnuplot in turn with the library's charts, so that both
#                 meet the machine in the same state.
#   otherwise     also runs the library's 32-trace chart and prints the ratio.
#   GNUPLOT_PEER_KEEP=DIR  also copies the checked stream and script there.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
peer_only=0
prepare=""
if [ "${1:-}" = --peer-only ]; then peer_only=1; shift; fi
if [ "${1:-}" = --prepare ]; then prepare="$2"; peer_only=1; shift 2; fi
bench="${1:-$here/../build/bench/bench/stripchart_bench}"
runs=${GNUPLOT_RUNS:-5}
# The malloc setting of the timed runs; the benchmark uses the same.
tunables=${GNUPLOT_PEER_TUNABLES-glibc.malloc.mmap_threshold=67108864:glibc.malloc.trim_threshold=67108864}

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
strips = []  # the traces' strips, as screen fractions across the page
def layout(gp, traces_drawn):
    def strip(offset, height):
        # screen fractions of a strip: the paper's width across, its length down
        gp.write(f"set origin {offset / width:.6f},0\nset size {height / width:.6f},1\n")
    for page in range(pages):
        # Each page's bitmap takes its size from the last "set size": without
        # this, pages after the first would be the time axis panel's width.
        gp.write("set origin 0,0\nset size 1,1\nset multiplot\nset margins 0,0,0,0\nunset key\n")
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
            if page == 0 and traces_drawn:
                strips.append((x / width, (x + trace_height) / width))
            if traces_drawn:
                gp.write(f"plot '{work}/trace{k}.bin' binary format='%float64%float64' record={rows} "
                         f"skip={page * rows * 16} using 1:2 with lines lt -1\n")
            else:
                gp.write("plot NaN notitle\n")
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
with open(f"{work}/layout.gp", "w") as gp:
    layout(gp, True)
with open(f"{work}/strips.gp", "w") as gp:  # the same without the traces, for the check
    gp.write(f"set terminal epson_180dpi\nset output '{work}/strips.prn'\n")
    layout(gp, False)
with open(f"{work}/strips.txt", "w") as f:
    f.write("".join(f"{a:.6f} {b:.6f}\n" for a, b in strips))
PY

{
  echo "set terminal epson_180dpi"
  echo "set output '$work/chart.prn'"
  cat "$work/layout.gp"
} > "$work/chart.gp"
{
  echo "set terminal epson_180dpi"
  echo "set output '/dev/null'"
  cat "$work/layout.gp"
} > "$work/timed.gp"
{
  echo "set terminal epson_180dpi"
  echo "set output '/dev/null'"
} > "$work/startup.gp"

cpu_seconds() {  # median CPU time (user + system, to the microsecond) of $runs runs of gnuplot on $1
  GLIBC_TUNABLES="$tunables" python3 - "$1" "$runs" <<'PY'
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
for script in chart strips; do
  GLIBC_TUNABLES="$tunables" gnuplot "$work/$script.gp" 2>"$work/errors" || { cat "$work/errors" >&2; exit 1; }
  [ -s "$work/errors" ] && { echo "gnuplot complained:" >&2; cat "$work/errors" >&2; exit 1; }
done
[ -n "${GNUPLOT_PEER_KEEP:-}" ] && cp "$work/chart.prn" "$work/chart.gp" "$GNUPLOT_PEER_KEEP"/

# What gnuplot drew, from its stream: "key value" lines, and a failure unless
# every page holds every strip.
check=$(python3 - "$work" <<'PY'
import sys
work = sys.argv[1]

def pages_of(path):
    """Each page's bit-image lines (ESC * m nL nH data; 3 bytes a column at
    24-dot densities); gnuplot begins every page with ESC @."""
    d, pages, i = open(path, "rb").read(), [], 0
    while i < len(d):
        if d[i] != 0x1B:
            i += 1
        elif d[i + 1] == 0x2A:
            m, n = d[i + 2], d[i + 3] | d[i + 4] << 8
            size = n * (3 if m >= 32 else 1)
            if not pages:
                pages.append([])
            pages[-1].append(d[i + 5:i + 5 + size])
            i += 5 + size
        elif d[i + 1] == 0x40:
            pages.append([])
            i += 2
        else:
            i += 3 if d[i + 1] in b"J3A+l" else 2
    return [p for p in pages if p]

chart, empty = pages_of(f"{work}/chart.prn"), pages_of(f"{work}/strips.prn")
strips = [tuple(float(x) for x in line.split()) for line in open(f"{work}/strips.txt")]
columns = 1264  # 7 in at 180 dpi, 1260 dots, in whole bytes of 8
# The dots inside each strip, clear of its border columns.
spans = [(int(a * 1260) + 2, int(b * 1260) - 1) for a, b in strips]
lines = sum(len(p) for p in chart)
full = sum(len(line) == 3 * columns for p in chart for line in p)
drawn = 0
for page, blank in zip(chart, empty):
    for line, bare in zip(page, blank):
        for lo, hi in spans:
            drawn += any(line[c] & ~bare[c] for c in range(3 * lo, 3 * hi + 3) if c < len(line) and c < len(bare))
expected = len(chart) * 45 * len(spans)
print(f"gnuplot_pages {len(chart)}")
print(f"gnuplot_bitimage_lines {lines}")
print(f"gnuplot_full_width_lines {full}")
print(f"gnuplot_strip_lines_drawn {drawn}")
print(f"gnuplot_strip_lines_expected {expected}")
ok = len(chart) == 10 and len(empty) == 10 and lines == 450 and full == lines and len(spans) == 32 and drawn == expected
print(f"gnuplot_check {'passed' if ok else 'FAILED'}")
PY
)
echo "$check" | grep -q '^gnuplot_check passed' || {
  echo "gnuplot's chart is not the whole chart:" >&2; echo "$check" >&2; exit 1; }
if [ -n "$prepare" ]; then
  echo "gnuplot_version $(gnuplot --version | awk '{print $2 "." $4}')"
  echo "$check"
  [ -z "$tunables" ] || echo "gnuplot_tunables $tunables"
  exit 0
fi
startup=$(cpu_seconds "$work/startup.gp")
whole=$(cpu_seconds "$work/timed.gp")
less=$(awk -v w="$whole" -v s="$startup" 'BEGIN {printf "%.4f", w - s}')

if [ $peer_only = 1 ]; then
  echo "gnuplot_version $(gnuplot --version | awk '{print $2 "." $4}')"
  echo "$check"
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

python3 - "$startup" "$whole" "$ours" "$(echo "$check" | awk '$1 == "gnuplot_pages" {print $2}')" <<'PY'
import sys
startup, whole, ours = (float(x) for x in sys.argv[1:4])
less = whole - startup
print("60 s of chart, 32 traces at 300 samples/s, 7 x 60 in of paper, 24 pins at 180 dpi (medians):")
print(f"  gnuplot start-up alone:        {startup:7.3f} CPU-s")
print(f"  gnuplot, whole process:        {whole:7.3f} CPU-s = {60 / whole:8.0f} chart-s per CPU-s  ({sys.argv[4]} pages, each checked)")
print(f"  gnuplot, less start-up:        {less:7.3f} CPU-s = {60 / less:8.0f} chart-s per CPU-s")
print(f"  this library:                  {60 / ours:7.4f} CPU-s = {ours:8.0f} chart-s per CPU-s")
print(f"  ratio to gnuplot less start-up: {ours / (60 / less):.1f}x; to the whole process: {ours / (60 / whole):.1f}x")
PY
