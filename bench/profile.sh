#!/usr/bin/env bash
# Where the instructions go (valgrind's callgrind counts them the same on a
# busy machine as on an idle one): per trace and sample, the library's
# 32-trace chart of the benchmark (the first example's layout, 24 pins, 180
# dpi, five charts) posted per value and per time step, and the stripchart
# recorder on 8 channels at 100 Hz from a file (10 minutes, the recorder
# benchmark's data), split into the library, the recorder and the rest.
#
# Usage: bench/profile.sh [build directory of make bench]   (default build/bench,
# where make bench builds the benchmark and the recorder)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build/bench}"
command -v valgrind >/dev/null || { echo "valgrind is missing (Debian: valgrind)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for posting in BM_Chart60s BM_Chart60sPerStep; do
  SC_BENCH_NO_MEMORY=1 SC_BENCH_NO_PEER=1 valgrind --tool=callgrind --callgrind-out-file="$work/$posting.cg" \
    "$build/bench/stripchart_bench" --benchmark_filter="$posting/1/" --benchmark_min_time=0.0001 >/dev/null 2>&1
  callgrind_annotate --inclusive=yes "$work/$posting.cg" > "$work/$posting.inclusive"
  callgrind_annotate "$work/$posting.cg" > "$work/$posting.self"
done

python3 - "$work" <<'PY'
import re, sys
work = sys.argv[1]

def costs(path):
    """Instructions by function name, from callgrind_annotate's listing."""
    table = {}
    for line in open(path):
        m = re.match(r"\s*([\d,]+) \([ \d.]+%\)\s+(?:\?\?\?|\S*\.[A-Za-z]+):(.+?) \[", line)
        if m:
            table[m.group(2)] = table.get(m.group(2), 0) + int(m.group(1).replace(",", ""))
    return table

values = 5 * 32 * 18000  # five charts of 32 traces, 60 s at 300 samples/s
for posting, name in (("BM_Chart60s", "SC_Trace per value"), ("BM_Chart60sPerStep", "SC_TraceValues per time step")):
    inclusive, own = costs(f"{work}/{posting}.inclusive"), costs(f"{work}/{posting}.self")
    chart = next(k for k in inclusive if k.startswith("(anonymous namespace)::runChart"))
    signal = sum(v for k, v in inclusive.items() if k.startswith("testSignal"))  # the table made once
    library = inclusive[chart] - own[chart] - signal
    print(f"library, 32 traces, 24 pins, 180 dpi, {name}: {library / values:.1f} instructions per trace and sample "
          f"(the host's loop {own[chart] / values:.1f} more)")
    top = sorted(((v, k) for k, v in own.items() if k.startswith(("sc::", "SC_"))), reverse=True)[:6]
    print("  " + "; ".join(f"{k.replace('(anonymous namespace)::', '').split('(')[0]} {v / values:.1f}" for v, k in top))
PY

# The recorder: the benchmark's 8 noisy sines as a CSV file, 60000 lines.
python3 - "$work/chart.csv" <<'PY'
import math, sys
seed = 1
with open(sys.argv[1], "w") as f:
    f.write("c1,c2,c3,c4,c5,c6,c7,c8\n")
    for i in range(60000):
        row = []
        for k in range(8):
            seed = (seed * 1103515245 + 12345) & 0xFFFFFFFF
            noise = ((seed >> 16) & 0x7FFF) / 32768.0 - 0.5
            row.append("%.4f" % (math.sin(i * 0.01 * (k + 1)) + 0.05 * noise))
        f.write(",".join(row) + "\n")
PY
ranges=()
for k in 1 2 3 4 5 6 7 8; do ranges+=(--range "c$k=-1.5:1.5"); done
valgrind --tool=callgrind --callgrind-out-file="$work/recorder.cg" "$build/recorder/stripchart" --printer 24 \
  --rate 100 --speed 10mm/s "${ranges[@]}" -o /dev/null "$work/chart.csv" >/dev/null 2>&1
callgrind_annotate "$work/recorder.cg" > "$work/recorder.self"
python3 - "$work/recorder.self" <<'PY'
import re, sys
total, parts, top = 0, {"library": 0, "recorder": 0, "other": 0}, []
for line in open(sys.argv[1]):
    m = re.match(r"\s*([\d,]+) \([ \d.]+%\)\s+(?:\?\?\?|\S*\.[A-Za-z]+):(.+?) \[", line)
    if not m:
        continue
    n, name = int(m.group(1).replace(",", "")), m.group(2)
    part = "library" if name.startswith(("sc::", "SC_")) else "recorder" if name.startswith("recorder::") else "other"
    parts[part] += n
    total += n
    top.append((n, name))
samples = 60000 * 8
print(f"recorder, 8 channels at 100 Hz from a file, 24 pins, 10 mm/s: {total / samples:.0f} instructions per trace "
      f"and sample: the library {parts['library'] / samples:.0f}, the recorder {parts['recorder'] / samples:.0f}, "
      f"the C and C++ libraries and the rest {parts['other'] / samples:.0f}")
print("  " + "; ".join(f"{k.replace('(anonymous namespace)::', '').split('(')[0]} {v / samples:.1f}" for v, k in sorted(top, reverse=True)[:8]))
PY
