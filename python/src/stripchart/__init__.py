"""Live multi-channel strip charts on 9-pin and 24-pin ESC/P dot-matrix printers.

The paper moves at a fixed speed, time runs down the page and each signal has
its own strip of columns (a window). Post the values of a time step, update,
advance, and each completed band goes to the printer::

    import math
    import stripchart

    with stripchart.Chart(printer=24, width="8in", speed="25mm/s", output="chart.prn") as chart:
        chart.title(0.15, "SINE")
        sine = chart.trace(1.0, range=(-1, 1))
        for i in range(3000):
            sine.post(math.sin(i / 50))
            chart.step(1 / 300)

Lengths are numbers in the chart unit (``unit=``, inches unless told) or
strings with a unit: "8in", "203mm", "2.5cm", "10pt". Speeds are lengths per
second, or strings such as "25mm/s", "10mm/min", "1in/h". Intervals are seconds,
or strings such as "10s", "2min", "1h".

One chart is open at a time in a process. Errors raise :class:`ChartError`.
"""

from __future__ import annotations

import atexit
import numbers
import os
import re
import warnings
import weakref
from typing import Any, Callable, Literal, Mapping, Optional, Union

from . import _core
from ._core import Event, Text, TimeAxis, Title, Trace, Window, error_text, printer_ready
from ._errors import ChartError

__all__ = [
    "Chart", "ChartError", "Window", "Trace", "Event", "Text", "Title", "TimeAxis",
    "error_text", "printer_ready", "Length", "Speed", "Seconds", "Formatter",
    "OK", "ERR_MEMORY", "ERR_WINDOW_TYPE", "ERR_YRANGE", "ERR_OFFSET", "ERR_HEIGHT", "ERR_PRINTER",
    "ERR_INTERVAL", "ERR_DIVISIONS", "ERR_NULL_STRING", "ERR_CHAR_HEIGHT", "ERR_PAPER", "ERR_FORMAT",
]

# The chart library's version, as its header declares it.
__version__ = _core.VERSION

# The library's status codes, as ChartError.status carries them.
OK = 0
ERR_MEMORY = 1
ERR_WINDOW_TYPE = 2
ERR_YRANGE = 3
ERR_OFFSET = 4
ERR_HEIGHT = 5
ERR_PRINTER = 6
ERR_INTERVAL = 7
ERR_DIVISIONS = 8
ERR_NULL_STRING = 9
ERR_CHAR_HEIGHT = 10
ERR_PAPER = 11
ERR_FORMAT = 12

#: A length: a number in the chart unit, or a string with a unit ("8in", "203mm").
Length = Union[float, int, str]
#: A paper speed: chart units per second, or a string ("25mm/s", "10mm/min", "1in/h").
Speed = Union[float, int, str]
#: A time: seconds, or a string ("10s", "2min", "1h").
Seconds = Union[float, int, str]
#: A time label function: (seconds, tick number from 0) -> label, or None for no label.
Formatter = Callable[[float, int], Optional[str]]

_INCHES = {"in": 1.0, "mm": 1.0 / 25.4, "cm": 1.0 / 2.54, "pt": 1.0 / 72.0}
_SECONDS = {"s": 1.0, "min": 60.0, "h": 3600.0}
_QUANTITY = re.compile(r"\s*([-+]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][-+]?\d+)?)\s*([a-zA-Z]*)\s*")
_EVENT_STYLES = {"step": 0, "edges": 1, "block": 2, "block_baseline": 3}

_open_chart: Optional[weakref.ReferenceType] = None


def _number(value: Any, what: str) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{what} must be a number or a string with a unit, not {type(value).__name__}")
    return float(value)


def _quantity(text: str, what: str) -> tuple[float, str]:
    match = _QUANTITY.fullmatch(text)
    if not match:
        raise ValueError(f"{what}: {text!r} is not a number with an optional unit")
    return float(match.group(1)), match.group(2).lower()


_BYTES = {"": 1, "b": 1, "k": 1 << 10, "kib": 1 << 10, "m": 1 << 20, "mib": 1 << 20, "g": 1 << 30, "gib": 1 << 30}


def _bytes(value: Union[str, int], what: str) -> float:
    if not isinstance(value, str):
        return _number(value, what)
    number, unit = _quantity(value, what)
    if unit not in _BYTES:
        raise ValueError(f"{what}: unknown size unit {unit!r} in {value!r} (use KiB, MiB or GiB)")
    return number * _BYTES[unit]


def _seconds(value: Seconds, what: str) -> float:
    if not isinstance(value, str):
        return _number(value, what)
    number, unit = _quantity(value, what)
    if unit == "":
        return number
    if unit not in _SECONDS:
        raise ValueError(f"{what}: unknown time unit {unit!r} in {value!r} (use s, min or h)")
    return number * _SECONDS[unit]


class Chart(_core.ChartCore):
    """An open chart on a printer port; a context manager that closes it.

    ``printer`` is the pin count (9 or 24), ``high_res`` the resolution,
    ``width`` the printable paper width and ``speed`` the paper speed.
    ``unit`` fixes the chart unit of every plain number: "in" (default), "mm",
    "cm", "pt", or a number of inches. ``output`` names where the stream goes
    for this chart: a file path, a character device such as "/dev/usb/lp0", or
    "lp:" / "lp:QUEUE" for the system spooler; None keeps the library's choice
    (the environment variable SC_LPT<port+1>, else the file lpt<port+1>.prn).
    A file written by an earlier chart of the same process is appended to.
    ``serve`` shows the chart live in web browsers from the start (see serve()).

    ``look_behind`` is how much paper (seconds of it) the chart keeps in memory
    before printing, so that a trace posted less often than the paper moves, a
    reading a second at 25mm/s, is drawn as one unbroken line; a trace that
    gets no value for longer holds its last value. The printer runs that far
    behind the data; 0 prints each band as soon as it is complete.
    ``whole_text`` lets close() run the paper on until every text it has begun
    (the last time label, an annotation) is printed whole.

    Raises ChartError when another chart is open, when the printer is not
    ready, or with the library's status for an invalid printer or paper.
    """

    def __init__(
        self,
        printer: int = 24,
        high_res: bool = False,
        width: Length = "8in",
        speed: Speed = "25mm/s",
        *,
        unit: Union[str, float] = "in",
        port: int = 0,
        output: Union[str, "os.PathLike[str]", None] = None,
        look_behind: Seconds = 2.0,
        whole_text: bool = True,
        serve: Optional[str] = None,
    ) -> None:
        global _open_chart
        if isinstance(unit, str):
            if unit.lower() not in _INCHES:
                raise ValueError(f"unit: unknown length unit {unit!r} (use in, mm, cm or pt)")
            self._unit_name: Optional[str] = unit.lower()
            inches = _INCHES[self._unit_name]
        else:
            self._unit_name = None
            inches = _number(unit, "unit")
            if not inches > 0 or inches == float("inf"):
                raise ValueError(f"unit: {unit!r} is not a positive number of inches")
        #: The chart unit in inches.
        self.inches_per_unit: float = inches
        #: The paper width in chart units.
        self.width: float = self.length(width, "width")
        #: The paper speed in chart units per second.
        self.speed: float = self.paper_speed(speed)
        destination = None if output is None else os.fsdecode(output)
        held = _seconds(look_behind, "look_behind")
        if not 0 <= held < float("inf"):
            raise ValueError(f"look_behind: {look_behind!r} is not 0 seconds or more")
        super().__init__(port, int(printer), bool(high_res), inches, self.width, self.speed, destination)
        _open_chart = weakref.ref(self)
        self._set_look_behind(held)
        self._set_whole_text_at_close(bool(whole_text))
        self._channels = {"trace": 0, "event": 0}
        if serve is not None:
            try:
                self.serve(serve)
            except BaseException:
                self.close()
                raise

    # --- The live view ---

    def serve(self, address: Union[str, int] = "127.0.0.1:0", *, memory: str = "256MiB", disk: str = "4GiB") -> str:
        """Shows the chart live in web browsers and returns the page's address, such as
        "http://127.0.0.1:8080/": the paper as printed, scrollable back to the start, and a
        panel with each trace's and event's latest value and units and the printer's state.

        ``address`` is "[HOST:]PORT" (HOST 127.0.0.1, this machine only, unless given; port 0
        takes a free port). ``memory`` bounds the paper kept in memory (older paper goes to an
        unnamed temporary file of at most ``disk``, then is dropped). The view shows the paper
        from the next band on, so serve before the first update() for the whole chart. It
        never holds up the chart; it ends with close().
        """
        return self._serve(str(address), _bytes(memory, "memory"), _bytes(disk, "disk"))

    # --- Units ---

    def _named(self, window: Window, kind: str, name: Optional[str], units: str) -> None:
        self._channels[kind] += 1
        self._describe(window, name if name is not None else f"{kind} {self._channels[kind]}", units, kind == "event")

    def length(self, value: Length, what: str = "length") -> float:
        """``value`` in chart units: a number as it is, a string converted from its unit."""
        if not isinstance(value, str):
            return _number(value, what)
        number, unit = _quantity(value, what)
        if unit == "" or unit == self._unit_name:
            return number
        if unit not in _INCHES:
            raise ValueError(f"{what}: unknown length unit {unit!r} in {value!r} (use in, mm, cm or pt)")
        return number * _INCHES[unit] / self.inches_per_unit

    def paper_speed(self, value: Speed) -> float:
        """``value`` in chart units per second: "25mm/s", "10mm/min", "1in/h" or a number."""
        if not isinstance(value, str):
            return _number(value, "speed")
        distance, slash, per = value.partition("/")
        if not slash:
            return self.length(distance, "speed")
        per = per.strip().lower()
        if per not in _SECONDS:
            raise ValueError(f"speed: unknown time unit {per!r} in {value!r} (use s, min or h)")
        return self.length(distance, "speed") / _SECONDS[per]

    def _place(self, gap: Length, offset: Optional[Length]) -> float:
        if offset is not None:
            return self.length(offset, "offset")
        return self.next_offset + self.length(gap, "gap")

    # --- Windows ---

    def trace(
        self,
        height: Length,
        range: tuple[float, float] = (-1.0, 1.0),
        *,
        border: bool = True,
        grid: bool = True,
        labels: bool = True,
        range_labels: bool = True,
        clip: bool = False,
        gap: Length = 0.125,
        offset: Optional[Length] = None,
        name: Optional[str] = None,
        units: str = "",
    ) -> Trace:
        """A waveform strip ``height`` high, ``range[0]`` on its low edge and ``range[1]`` on its high edge.

        ``border`` draws dotted edges, ``grid`` the divisions and time grid lines,
        ``labels`` value labels beside the grid (only with ``grid``), ``range_labels``
        the new scale's labels also at every set_range() (only with ``labels``),
        ``clip`` keeps the line inside the strip with edge marks. The strip goes
        ``gap`` past the previous window, or at ``offset`` from the paper's
        high-column edge. Trace.post(nan) or Trace.gap() leaves a gap in the line.
        ``name`` and ``units`` label its latest value in the live view's panel
        (default "trace N").
        """
        lo, hi = range
        flags = ((_core.TRACE_BORDER if border else 0) | (_core.TRACE_GRID if grid else 0)
                 | (_core.TRACE_LABELS if labels else 0) | (_core.TRACE_CLIP if clip else 0)
                 | (_core.TRACE_RANGE_LABELS if range_labels else 0))
        where = self._place(gap, offset)
        window = self._add_trace(where, self.length(height, "height"), float(lo), float(hi), flags)
        self._named(window, "trace", name, units)
        return window

    def event(
        self,
        height: Length,
        *,
        style: Union[Literal["step", "edges", "block", "block_baseline"], int] = "step",
        hatch: int = -1,
        gap: Length = 0.125,
        offset: Optional[Length] = None,
        name: Optional[str] = None,
    ) -> Event:
        """An on/off strip: ``style`` "step" (level and steps), "edges" (steps only),
        "block" (on periods as boxes) or "block_baseline" (boxes and the off edge);
        the block styles are hatched every ``hatch`` dot rows when it is 0 or more. ``name``
        labels its state in the live view's panel (default "event N")."""
        code = _EVENT_STYLES.get(style) if isinstance(style, str) else int(style)
        if code is None:
            raise ValueError(f"style: unknown event style {style!r} (use {', '.join(_EVENT_STYLES)})")
        where = self._place(gap, offset)
        window = self._add_event(where, self.length(height, "height"), code, int(hatch))
        self._named(window, "event", name, "")
        return window

    def text(self, height: Length, *, gap: Length = 0.125, offset: Optional[Length] = None) -> Text:
        """A strip for text along the time axis; the characters are as high as the strip."""
        where = self._place(gap, offset)
        return self._add_text(where, self.length(height, "height"))

    def title(
        self,
        height: Length,
        text: Optional[str] = None,
        *,
        interval: Seconds = 10.0,
        gap: Length = 0.125,
        offset: Optional[Length] = None,
    ) -> Title:
        """A caption ``text`` repeated every ``interval`` seconds; Title.set() replaces it."""
        where = self._place(gap, offset)
        window = self._add_title(where, self.length(height, "height"), _seconds(interval, "interval"))
        if text is not None:
            window.set(text)
        return window

    def time_axis(
        self,
        height: Length,
        *,
        interval: Seconds = 1.0,
        divisions: int = 1,
        labels_at: Literal["offset", "far"] = "offset",
        formatter: Optional[Formatter] = None,
        gap: Length = 0.125,
        offset: Optional[Length] = None,
    ) -> TimeAxis:
        """A time axis: a major tick every ``interval`` seconds, ``divisions`` - 1 minor
        ticks between, and the label ``formatter(seconds, count)`` returns at each major
        tick (None: no labels). ``labels_at`` "offset" puts the labels at the strip's
        offset edge, "far" at the other. An exception the formatter raises is raised
        from the call that drew the tick (update(), step(), record() or close())."""
        if labels_at not in ("offset", "far"):
            raise ValueError(f"labels_at: {labels_at!r} is neither 'offset' nor 'far'")
        where = self._place(gap, offset)
        return self._add_time_axis(where, self.length(height, "height"), 1 if labels_at == "offset" else 0,
                                   _seconds(interval, "interval"), int(divisions), formatter)

    # --- Settings for windows created afterwards ---

    def set_time_grids(self, interval: Seconds) -> None:
        """Time grid interval of trace windows created afterwards."""
        self._set_time_grids(_seconds(interval, "interval"))

    def set_horizontal_grids(self, divisions: int) -> None:
        """Horizontal divisions of trace windows created afterwards (below 1: 1, and ChartError)."""
        self._set_horizontal_grids(int(divisions))

    def set_value_labels(self, height: Length = 10 / 72, format: Optional[str] = "%+0.2f",
                         interval: Seconds = 11.0) -> None:
        """Value labels of trace windows created afterwards: character height, a printf
        format with one floating-point conversion, and the repeat interval."""
        self._set_value_labels(self.length(height, "height"), format, _seconds(interval, "interval"))

    # --- Running ---

    def record(self, channels: Mapping[Window, Any], rate: float) -> int:
        """Posts arrays sample by sample inside the library, with other threads free to run.

        ``channels`` maps windows to equal-length sequences of numbers (numpy arrays
        are used without copying when they are contiguous float64). For each sample
        every channel is posted (events: above 0 is on; a NaN leaves a gap in a trace),
        then the chart is updated and advanced by 1 / ``rate`` seconds. Returns the
        number of samples. Ctrl-C stops it.
        """
        return super().record(dict(channels), float(rate))

    def __enter__(self) -> "Chart":
        return self

    def __exit__(self, exc_type: Any, exc: Any, tb: Any) -> None:
        if exc_type is None:
            self.close()
            return
        try:
            self.close()
        except ChartError:
            pass  # the exception already on its way says more

    def __del__(self) -> None:
        try:
            if not self.closed:
                warnings.warn("a stripchart.Chart was never closed; closing it now", ResourceWarning, stacklevel=2)
                self.close()
        except Exception:
            pass

    def __repr__(self) -> str:
        try:
            state = "closed" if self.closed else "open"
        except Exception:
            state = "not open"
        return f"<stripchart.Chart {state}, width {self.width:g}, speed {self.speed:g}/s>"


@atexit.register
def _close_at_exit() -> None:
    # The band being built is only printed by close(); a script that ends
    # without closing would lose it.
    chart = _open_chart() if _open_chart is not None else None
    if chart is not None and not chart.closed:
        try:
            chart.close()
        except ChartError:
            pass
