"""What the live view's tests share: the recorder on a pipe serving its view, and
a reader of the 1-bit PNG files prn2png writes."""
import math
import os
import re
import subprocess
import tempfile
import threading
import time
import zlib


def read_png(path):
    """Width, height and rows of a 1-bit grayscale PNG, each row packed eight pixels
    to a byte with a dot as a set bit."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length = int.from_bytes(data[pos:pos + 4], "big")
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height = int.from_bytes(body[0:4], "big"), int.from_bytes(body[4:8], "big")
            assert body[8] == 1 and body[9] == 0, "not 1-bit grayscale"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = (width + 7) // 8
    rows, previous = [], bytearray(stride)
    for r in range(height):
        f = raw[r * (stride + 1)]
        line = bytearray(raw[r * (stride + 1) + 1:(r + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 1] if i else 0
            b = previous[i]
            c = previous[i - 1] if i else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        previous = line
        # Black is 0 in the file: a dot.
        rows.append(bytes(255 - v for v in line))
    return width, height, rows


def bits(row_bytes, width):
    return [(row_bytes[x >> 3] >> (7 - (x & 7))) & 1 for x in range(width)]


class Recording:
    """The recorder on a pipe that the test feeds, serving its live view."""

    def __init__(self, recorder, tmp, extra, rate=50, output=None, serve=True):
        self.recorder = recorder
        self.prn = output or os.path.join(tmp, "chart.prn")
        self.err = tempfile.TemporaryFile("w+", dir=tmp)
        self.rate = rate
        view = ["--serve", "127.0.0.1:0"] if serve else []
        width = [] if "--width" in extra else ["--width", "8in"]
        self.proc = subprocess.Popen(
            [self.recorder, "--rate", str(rate), "--speed", "25mm/s", *width, *view, "-o", self.prn, *extra],
            stdin=subprocess.PIPE, stderr=self.err, text=True)
        self.url = None
        deadline = time.time() + 10
        while serve and time.time() < deadline and not self.url:
            self.err.seek(0)
            m = re.search(r"live view at (http://\S+)", self.err.read())
            if m:
                self.url = m.group(1)
            time.sleep(0.05)
        assert self.url or not serve, "the recorder did not say where its view is"
        self.sent = []
        self.stop = threading.Event()

    def send(self, line):
        try:
            self.proc.stdin.write(line + "\n")
            self.proc.stdin.flush()
        except BrokenPipeError:
            self.err.seek(0)
            raise AssertionError("the recorder ended early:\n" + self.err.read()[-3000:]) from None
        self.sent.append(line)

    def feed(self, lines, pace=True):
        for line in lines:
            if self.stop.is_set():
                return
            self.send(line)
            if pace:
                time.sleep(1 / self.rate)

    def close(self):
        self.stop.set()
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        self.proc.wait(timeout=30)
        self.err.seek(0)
        text = self.err.read()
        self.err.close()
        return text


def samples(n, start=0):
    return [f"{5 + 4 * math.sin((i + start) / 15):.3f},{(i + start) % 40 - 20},{1 if (i + start) % 60 < 20 else 0}"
            for i in range(n)]


