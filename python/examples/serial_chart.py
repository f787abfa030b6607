"""A live chart of what a serial device sends: one line per sample, up to four
numbers (-10 to 10) split by commas or spaces; any other line is printed on the
chart as a note. Ends at Ctrl-C or when the device goes away.

    /usr/bin/python3 serial_chart.py /dev/ttyUSB0 115200 /dev/usb/lp0
"""
import errno
import os
import sys
import termios
import time

import stripchart

device, baud, printer = sys.argv[1], int(sys.argv[2]), sys.argv[3]

# The port raw at 8N1: no echo, no line editing, no character translation.
fd = os.open(device, os.O_RDONLY | os.O_NOCTTY)
iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(fd)
speed = getattr(termios, f"B{baud}")
cc[termios.VMIN], cc[termios.VTIME] = 1, 0
termios.tcsetattr(fd, termios.TCSANOW,
                  [0, 0, termios.CS8 | termios.CREAD | termios.CLOCAL, 0, speed, speed, cc])
port = os.fdopen(fd, "rb")

start = time.time()
with stripchart.Chart(printer=24, width="8in", speed="5mm/s", output=printer) as chart:
    chart.title("4mm", f"{device} at {baud} baud", interval="1min")
    traces = [chart.trace("35mm", range=(-10, 10), gap="4mm") for _ in range(4)]
    chart.time_axis("8mm", interval="10s", divisions=10, gap="2mm",
                    formatter=lambda seconds, count: time.strftime("%H:%M:%S", time.localtime(start + seconds)))
    notes = chart.text("4mm", gap="2mm")
    last = time.monotonic()
    try:
        for line in port:
            now = time.monotonic()
            chart.advance(now - last)  # the paper moves with the clock
            last = now
            fields = line.decode(errors="replace").replace(",", " ").split()
            try:
                values = [float(field) for field in fields]
            except ValueError:
                notes.post(" ".join(fields))
                values = []
            for trace, value in zip(traces, values):
                trace.post(value)
            chart.update()  # every completed band goes to the printer now
    except KeyboardInterrupt:
        pass
    except OSError as error:  # a USB adapter pulled out reads as an I/O error
        if error.errno != errno.EIO:
            raise
