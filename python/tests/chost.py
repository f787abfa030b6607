"""Builds a C host program against the chart library's sources, the way a C
user would link it: the host compiled as C, the library as C++20."""

from __future__ import annotations

import os
import subprocess
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
CHART = REPO / "chart"


def build_host(source: Path, out_dir: Path, optimise: str = "-O2") -> Path:
    """Compiles `source` and the library into `out_dir`; returns the program."""
    out_dir.mkdir(parents=True, exist_ok=True)
    jobs = int(os.environ.get("STRIPCHART_JOBS", "6"))
    library = sorted(CHART.glob("*.cpp"))

    def compile_one(cpp: Path) -> Path:
        obj = out_dir / (cpp.stem + ".o")
        subprocess.run(["g++", "-std=c++20", optimise, "-c", str(cpp), "-o", str(obj)], check=True)
        return obj

    with ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        objects = list(pool.map(compile_one, library))
    host_obj = out_dir / (source.stem + ".host.o")
    subprocess.run(["gcc", "-std=c99", optimise, "-Wall", "-Wextra", "-Werror", "-I", str(CHART),
                    "-c", str(source), "-o", str(host_obj)], check=True)
    program = out_dir / source.stem
    subprocess.run(["g++", str(host_obj), *map(str, objects), "-lm", "-o", str(program)], check=True)
    return program
