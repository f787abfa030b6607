"""Builds stripchart._core: the binding and the chart library's own sources in one
extension, so an install needs nothing but a C++20 compiler and the pybind11 headers."""

import os
import re
import shlex
import subprocess
import sysconfig
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
CHART = HERE.parent / "chart"
if not (CHART / "stripchart.h").exists():
    raise SystemExit(f"the chart library's sources are not at {CHART}: build from the project's python/ folder")


def header_version():
    """The version the chart library's header declares: one number for the whole project."""
    text = (CHART / "stripchart.h").read_text()
    parts = [re.search(rf"^#define STRIPCHART_VERSION_{part} +([0-9]+)$", text, re.M) for part in ("MAJOR", "MINOR", "PATCH")]
    if not all(parts):
        raise SystemExit(f"{CHART / 'stripchart.h'} does not declare its version")
    return ".".join(p.group(1) for p in parts)


# Setuptools takes relative paths only; the objects of ../chart land in build/chart.
library_sources = sorted(os.path.relpath(p, HERE) for p in CHART.glob("*.cpp"))


def pkg_config(*args):
    try:
        return shlex.split(subprocess.run(["pkg-config", *args], check=True, capture_output=True, text=True).stdout)
    except (OSError, subprocess.CalledProcessError):
        return None


# The live view (chart.serve()) where its packages are installed: cpp-httplib,
# nlohmann-json and libpng, as for the recorder; without them serve() says so.
LIVE = HERE.parent / "live"
PRN2PNG = HERE.parent / "tools" / "prn2png"
live_flags = pkg_config("--cflags", "--libs", "cpp-httplib", "libpng")
live = live_flags is not None and Path("/usr/include/nlohmann/json.hpp").exists() and LIVE.is_dir()
live_sources, live_includes, live_compile, live_link = [], [], [], []
if live:
    live_sources = sorted(os.path.relpath(p, HERE) for p in LIVE.glob("*.cpp")) + [
        os.path.relpath(PRN2PNG / name, HERE) for name in ("escp_interpreter.cpp", "page_renderer.cpp", "png_pages.cpp")]
    live_includes = [os.path.relpath(LIVE, HERE), os.path.relpath(PRN2PNG, HERE)]
    live_compile = ["-DSTRIPCHART_LIVE=1", *(f for f in live_flags if f.startswith(("-D", "-I")))]
    live_link = [f for f in live_flags if f.startswith(("-l", "-L"))] + ["-pthread"]
else:
    print("stripchart: building without the live view (needs cpp-httplib, nlohmann-json and libpng)")

warnings = ["-Wall", "-Wextra"]
if os.environ.get("STRIPCHART_WERROR") == "1":
    warnings.append("-Werror")


class ParallelBuildExt(build_ext):
    """Compiles the sources side by side (STRIPCHART_JOBS, default 6)."""

    def build_extensions(self):
        jobs = int(os.environ.get("STRIPCHART_JOBS", "6"))
        compiler = self.compiler
        serial_compile = compiler.compile

        def parallel_compile(sources, output_dir=None, macros=None, include_dirs=None, debug=0,
                             extra_preargs=None, extra_postargs=None, depends=None):
            def one(source):
                return serial_compile([source], output_dir, macros, include_dirs, debug,
                                      extra_preargs, extra_postargs, depends)[0]
            for obj in compiler.object_filenames(sources, output_dir=output_dir):
                os.makedirs(os.path.dirname(os.path.normpath(obj)), exist_ok=True)
            with ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
                return list(pool.map(one, sources))

        compiler.compile = parallel_compile
        # Python's own flags ask for C; the sources are C++20.
        for flag in ("-Wstrict-prototypes",):
            if flag in compiler.compiler_so:
                compiler.compiler_so.remove(flag)
        super().build_extensions()


core = Extension(
    "stripchart._core",
    sources=["src/core.cpp", *library_sources, *live_sources],
    include_dirs=[os.path.relpath(CHART, HERE), *live_includes],
    depends=sorted(os.path.relpath(p, HERE) for d in (CHART, LIVE, PRN2PNG) for p in d.glob("*.h")),
    language="c++",
    # Built as the library's own Release build is: its band emitters are loops
    # the compiler vectorises at -O3 and not where signed sums may wrap (Python's
    # own flags ask for -fwrapv); scalar, they took half of a chart's time.
    extra_compile_args=["-std=c++20", "-O3", "-fno-wrapv", "-fvisibility=hidden", *warnings, *live_compile],
    extra_link_args=["-lm", *live_link],
)

setup(version=header_version(), ext_modules=[core], cmdclass={"build_ext": ParallelBuildExt})
