"""The chart library's calls; use the stripchart package, not this module."""

from typing import Any, Callable, Optional

VERSION: str
TRACE_BORDER: int
TRACE_GRID: int
TRACE_LABELS: int
TRACE_CLIP: int
TRACE_RANGE_LABELS: int

def error_text(code: int) -> str:
    """The library's text of a status code."""

def printer_ready(port: int = 0) -> bool:
    """True when the printer of `port` reports no time-out, I/O error or paper out."""

def _live_blocks() -> int: ...
def _fail_allocation_after(n: int) -> None: ...

class Window:
    """A strip of the chart; valid until the chart is closed."""
    @property
    def closed(self) -> bool:
        """True once the chart of this window is closed."""

class Trace(Window):
    """A waveform strip."""
    def post(self, value: float) -> None:
        """Posts the value of the current time step; the next update draws it. NaN is gap()."""
    def gap(self) -> None:
        """Lifts the pen: no line from the last value to the next, a mark at both ends of the break."""
    def add_level(self, value: float) -> None:
        """Adds a dashed reference line along the strip at `value`, such as an alarm limit."""
    def set_range(self, lo: float, hi: float) -> None:
        """Changes the value range (either order) and marks the row where it changed."""

class Event(Window):
    """An on/off strip."""
    def post(self, state: float) -> None:
        """Posts the state of the current time step: above 0 (or True) is on."""

class Text(Window):
    """A strip for text written along the time axis."""
    def post(self, text: Optional[str]) -> None:
        """Queues `text` at the current time step; empty text or None queues nothing."""

class Title(Window):
    """A caption repeated along the paper."""
    def set(self, text: Optional[str]) -> None:
        """Sets or replaces the caption; None changes nothing."""

class TimeAxis(Window):
    """A time axis with ticks and labels."""

class ChartCore:
    """The open chart; see stripchart.Chart."""
    def __init__(self, port: int, pins: int, high_res: bool, inches_per_unit: float, width: float,
                 speed: float, output: Optional[str]) -> None: ...
    @property
    def closed(self) -> bool:
        """True once the chart is closed."""
    @property
    def port(self) -> int:
        """The printer port the chart goes to (0 is LPT1)."""
    @property
    def next_offset(self) -> float:
        """The offset just past the most recently added window, in chart units."""
    def update(self) -> None:
        """Draws the current time step and prints every completed band."""
    def advance(self, seconds: float) -> None:
        """Moves the paper on by `seconds` (ignored unless above 0)."""
    def step(self, seconds: float) -> None:
        """update(), then advance(seconds)."""
    def close(self) -> None:
        """Prints the last band, resets the printer and ejects the page; a Ctrl-C
        while it waits for a slow printer gives the rest up (KeyboardInterrupt)."""
    def record(self, channels: dict[Window, Any], rate: float) -> int:
        """Posts arrays sample by sample, then update() and advance(1 / rate) for each."""
    def _add_trace(self, offset: float, height: float, lo: float, hi: float, flags: int) -> Trace: ...
    def _add_event(self, offset: float, height: float, style: int, spacing: int) -> Event: ...
    def _add_text(self, offset: float, height: float) -> Text: ...
    def _add_title(self, offset: float, height: float, interval: float) -> Title: ...
    def _add_time_axis(self, offset: float, height: float, side: int, interval: float, divisions: int,
                       formatter: Optional[Callable[[float, int], Optional[str]]]) -> TimeAxis: ...
    def _set_time_grids(self, interval: float) -> None: ...
    def _set_horizontal_grids(self, divisions: int) -> None: ...
    def _set_value_labels(self, height: float, format: Optional[str], interval: float) -> None: ...
    def _set_look_behind(self, seconds: float) -> None: ...
    def _set_whole_text_at_close(self, whole: bool) -> None: ...
    def _describe(self, window: Window, name: str, units: str, event: bool) -> None: ...
    def _serve(self, address: str, memory: float, disk: float) -> str: ...
    @property
    def url(self) -> Optional[str]:
        """The live view's address while the chart is served, else None."""
