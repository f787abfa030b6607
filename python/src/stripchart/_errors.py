"""The package's exception type (kept apart so the extension can import it)."""

from __future__ import annotations

__all__ = ["ChartError"]


class ChartError(Exception):
    """A chart operation failed.

    ``status`` is the library's status code (``stripchart.OK`` ... ``stripchart.ERR_FORMAT``)
    and the message the library's own text, e.g. "SC_AddTraceWindow(): Window height must
    be greater than zero.". ``status`` is None for errors of the chart's state that the
    library has no code for: a second chart, a closed chart, a printer that is not ready
    or did not receive every byte. For those two ``printer`` is the library's reason, which
    names the destination: "/dev/usb/lp0: No such file or directory"; else it is None.
    """

    def __init__(self, message: str, status: int | None = None) -> None:
        super().__init__(message)
        self.message = message
        self.status = status
        self.printer: str | None = None
