"""The live view against clients that misbehave: bad requests, a flood of
connections, and pages that stop reading. The recording and the printer's
bytes must be the same as without the view.

    /usr/bin/python3 clients_test.py RECORDER PRN2PNG
"""
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from urllib.parse import urlparse

from live_support import Recording, read_png, samples

RECORDER = None
PRN2PNG = None


def request(address, raw, timeout=10):
    """Sends `raw` and returns (status, body); status 0 when the server closed without an answer."""
    with socket.create_connection(address, timeout=timeout) as s:
        try:
            s.sendall(raw)
        except (BrokenPipeError, ConnectionResetError):
            pass
        data = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
                head, sep, body = data.partition(b"\r\n\r\n")
                if sep and b"content-length:" in head.lower():
                    length = int(head.lower().split(b"content-length:")[1].split(b"\r\n")[0])
                    if len(body) >= length:
                        break
        except (ConnectionResetError, socket.timeout):
            pass
    if not data.startswith(b"HTTP/1.1 "):
        return 0, b""
    return int(data[9:12]), data.partition(b"\r\n\r\n")[2]


def get(address, path, headers=""):
    host = f"{address[0]}:{address[1]}"
    return request(address, f"GET {path} HTTP/1.1\r\nHost: {host}\r\n{headers}Connection: close\r\n\r\n".encode())


class FifoPrinter:
    """A printer on a FIFO: its bytes, and when the last of them came."""

    def __init__(self, path):
        os.mkfifo(path)
        self.path = path
        self.fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        self.data = bytearray()
        self.last = None
        self.reading = threading.Event()  # cleared: the printer takes nothing
        self.reading.set()
        self.thread = threading.Thread(target=self.read)
        self.thread.start()

    def read(self):
        # The first end of file can come before the recorder opens its end.
        opened = False
        while True:
            self.reading.wait()
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if not ready:
                continue
            chunk = os.read(self.fd, 65536)
            if chunk:
                opened = True
                self.data += chunk
                self.last = time.monotonic()
            elif opened:
                break
            else:
                time.sleep(0.01)
        os.close(self.fd)


class EventReader:
    """A page following the recording: reads every event it is sent."""

    def __init__(self, address):
        self.sock = socket.create_connection(address, timeout=60)
        self.sock.sendall(f"GET /events HTTP/1.1\r\nHost: {address[0]}:{address[1]}\r\n\r\n".encode())
        self.rows = []  # (first, rows) of each rows event
        self.gaps = 0
        self.thread = threading.Thread(target=self.read)
        self.thread.start()

    def read(self):
        buffer = b""
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    break
                buffer += chunk
                while b"\n\n" in buffer:
                    event, buffer = buffer.split(b"\n\n", 1)
                    lines = event.split(b"\n")
                    if b"event: rows" in lines:
                        data = json.loads(next(l for l in lines if l.startswith(b"data: "))[6:])
                        if self.rows and data["first"] != self.rows[-1][1]:
                            self.gaps += 1
                        self.rows.append((data["first"], data["rows"]))
        except (ConnectionResetError, socket.timeout):
            pass
        self.sock.close()


class StalledReader:
    """A page that asks for the events, or for many tiles, and then reads nothing."""

    def __init__(self, address, raw):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
        self.sock.connect(address)
        self.sock.setblocking(False)
        try:
            self.sock.sendall(raw)
        except BlockingIOError:
            pass

    def closed_by_server(self, timeout):
        """Whether the server let go: the socket reads to its end (or is reset) in time."""
        self.sock.setblocking(True)
        self.sock.settimeout(timeout)
        try:
            while self.sock.recv(1 << 20):
                pass
            return True
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False
        finally:
            self.sock.close()


class ClientsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="live-clients-")
        self.cwd = os.getcwd()
        os.chdir(self.tmp)

    def tearDown(self):
        os.chdir(self.cwd)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run_recording(self, lines, serve, during=None, rate=200):
        """Records `lines` paced at `rate` into a FIFO printer; returns the printer's bytes,
        the seconds from the first line to the printer's last byte, the recorder's stderr
        and what `during` returned. `during(address)` starts clients; when it returns a
        thread, lines go on until the thread ends."""
        fifo = FifoPrinter(os.path.join(self.tmp, "printer-%d.fifo" % len(os.listdir(self.tmp))))
        rec = Recording(RECORDER, self.tmp, [], rate=rate, output=fifo.path, serve=serve)
        address = None
        if serve:
            u = urlparse(rec.url)
            address = (u.hostname, u.port)
        extra = during(address) if during else None
        start = time.monotonic()
        rec.feed(lines)
        if isinstance(extra, threading.Thread):
            while extra.is_alive():
                rec.feed(samples(rate // 10, start=len(rec.sent)))
        err = rec.close()
        fifo.thread.join(timeout=30)
        self.assertEqual(rec.proc.returncode, 0, err)
        self.assertIn(f"{len(rec.sent)} samples", err)
        return bytes(fifo.data), fifo.last - start, err, extra, rec.sent

    def test_a_stalled_page_holds_up_neither_the_recording_nor_the_printer(self):
        lines = samples(1200)
        plain, plain_seconds, _, _, _ = self.run_recording(lines, serve=False)

        def clients(address):
            readers = [EventReader(address) for _ in range(3)]
            host = f"Host: {address[0]}:{address[1]}\r\n"
            stalled = [StalledReader(address, f"GET /events HTTP/1.1\r\n{host}\r\n".encode()),
                       StalledReader(address, f"GET /tiles/1/0.png HTTP/1.1\r\n{host}\r\n".encode() * 2000)]
            return readers, stalled

        viewed, viewed_seconds, err, (readers, stalled), _ = self.run_recording(lines, serve=True, during=clients)
        self.assertEqual(viewed, plain, "the printer's bytes differ with the view")
        self.assertGreater(len(plain), 100000)
        # A recording held up by a client would run at least 2 s late: the server gives
        # up on a full socket after 2 s, every time it is full. Less than that is the
        # machine's own spread with five clients more.
        self.assertLess(viewed_seconds, plain_seconds + 1.9, (plain_seconds, viewed_seconds))
        for r in readers:
            r.thread.join(timeout=30)
            self.assertGreater(len(r.rows), 10)
            self.assertEqual(r.gaps, 0, "a page that keeps up is told of every row")
        self.assertEqual(len({r.rows[-1][1] for r in readers}), 1, "the pages saw different paper")
        for s in stalled:
            self.assertTrue(s.closed_by_server(10))

    def test_bad_requests_get_errors_and_the_recording_runs_on(self):
        results = {}

        def abuse(address):
            t = threading.Thread(target=self.abuse, args=(address, results))
            t.start()
            return t

        viewed, _, err, thread, sent = self.run_recording(samples(200), serve=True, during=abuse)
        plain, _, _, _, _ = self.run_recording(sent, serve=False)
        self.assertEqual(viewed, plain, "the printer's bytes differ with the view")
        for what, (status, want) in results.items():
            self.assertIn(status, want, what)

    def test_the_panel_tells_of_a_stalled_printer(self):
        fifo = FifoPrinter(os.path.join(self.tmp, "stalling.fifo"))
        fifo.reading.clear()
        rec = Recording(RECORDER, self.tmp, [], rate=200, output=fifo.path)
        u = urlparse(rec.url)
        address = (u.hostname, u.port)
        panel = {}

        def printer():
            panel.update(json.loads(get(address, "/state")[1])["panel"]["printer"])
            return panel

        # More than a pipe holds, then nothing taken for longer than the stall takes.
        rec.feed(samples(2000), pace=False)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and printer()["condition"] != "stalled":
            rec.feed(samples(10, start=len(rec.sent)), pace=False)
            time.sleep(0.2)
        self.assertEqual(panel["condition"], "stalled")
        self.assertGreater(panel["queued"], 0)
        self.assertGreaterEqual(panel["stalledSeconds"], 2)
        self.assertEqual(panel["destination"], fifo.path)
        fifo.reading.set()
        while time.monotonic() < deadline and printer()["condition"] == "stalled":
            rec.feed(samples(10, start=len(rec.sent)), pace=False)
            time.sleep(0.2)
        self.assertIn(panel["condition"], ("ready", "printing"))
        err = rec.close()
        fifo.thread.join(timeout=30)
        self.assertEqual(rec.proc.returncode, 0, err)

    def test_the_tiles_are_prn2pngs_drawing_in_every_printer_mode(self):
        for mode in (["--printer", "9"], ["--printer", "9", "--high-res"], ["--printer", "24"],
                     ["--printer", "24", "--high-res", "--width", "13.6in"]):
            with self.subTest(mode=" ".join(mode)):
                prn = os.path.join(self.tmp, "mode.prn")
                rec = Recording(RECORDER, self.tmp, mode + ["--title", "Modes", "--linger"], rate=200, output=prn)
                u = urlparse(rec.url)
                address = (u.hostname, u.port)
                rec.feed(samples(1500), pace=False)
                rec.proc.stdin.close()
                deadline = time.monotonic() + 30
                while time.monotonic() < deadline:
                    state = json.loads(get(address, "/state")[1])
                    if state["paper"]["ended"] and state["panel"]["summary"]["samples"] == 1500:
                        break
                    time.sleep(0.05)
                paper = state["paper"]
                shown = []
                for t in range((paper["rows"] + paper["tileRows"] - 1) // paper["tileRows"]):
                    status, png = get(address, f"/tiles/{paper['chart']}/{t}.png")
                    self.assertEqual(status, 200)
                    path = os.path.join(self.tmp, "tile.png")
                    with open(path, "wb") as f:
                        f.write(png)
                    width, _, rows = read_png(path)
                    self.assertEqual(width, paper["width"])
                    shown += rows
                rec.proc.send_signal(signal.SIGTERM)
                rec.proc.wait(timeout=30)
                rec.err.close()
                subprocess.run([PRN2PNG, "--continuous", "-o", os.path.join(self.tmp, "mode.png"), prn], check=True,
                               stdout=subprocess.DEVNULL)
                width, height, printed = read_png(os.path.join(self.tmp, "mode.png"))
                self.assertEqual(width, paper["width"])
                # prn2png ends its picture at the last dot; the view has the paper to the last band's end.
                self.assertGreaterEqual(len(shown), height)
                self.assertEqual(shown[:height], printed)
                self.assertEqual(set(shown[height:]), {bytes(len(printed[0]))} if len(shown) > height else set())

    def test_paperless_the_view_and_png_pages_are_the_only_outputs(self):
        png = os.path.join(self.tmp, "paper.png")
        rec = Recording(RECORDER, self.tmp, ["--png", png], rate=200, output="none")
        u = urlparse(rec.url)
        rec.feed(samples(400), pace=False)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            state = json.loads(get((u.hostname, u.port), "/state")[1])
            # The paper is drawn on the view's own thread, after the samples are counted.
            if state["panel"]["summary"]["samples"] == 400 and state["paper"]["rows"] > 0:
                break
            time.sleep(0.05)
        self.assertEqual(state["panel"]["printer"]["condition"], "paperless")
        self.assertGreater(state["paper"]["rows"], 0)
        err = rec.close()
        self.assertEqual(rec.proc.returncode, 0, err)
        self.assertTrue(os.path.getsize(png) > 0)
        self.assertEqual([f for f in os.listdir(".") if f.endswith(".prn")], [], "a printer file was written")
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "none")))

    def abuse(self, address, results):
        host = f"{address[0]}:{address[1]}"
        cases = {
            "an unknown path": (b"GET /etc/passwd HTTP/1.1\r\nHost: %s\r\n\r\n", {404}),
            "a path up and out": (b"GET /../../../etc/passwd HTTP/1.1\r\nHost: %s\r\n\r\n", {400, 404}),
            "a path up, encoded": (b"GET /%%2e%%2e/%%2e%%2e/etc/passwd HTTP/1.1\r\nHost: %s\r\n\r\n", {400, 404}),
            "a tile path up": (b"GET /tiles/1/../../live.js HTTP/1.1\r\nHost: %s\r\n\r\n", {400, 404}),
            "a tile that is not there": (b"GET /tiles/1/999999.png HTTP/1.1\r\nHost: %s\r\n\r\n", {404}),
            "a tile of another chart": (b"GET /tiles/7/0.png HTTP/1.1\r\nHost: %s\r\n\r\n", {404}),
            "a POST": (b"POST / HTTP/1.1\r\nHost: %s\r\nContent-Length: 5\r\n\r\nhello", {405}),
            "a DELETE": (b"DELETE /events HTTP/1.1\r\nHost: %s\r\n\r\n", {405}),
            "a huge body": (b"POST /events HTTP/1.1\r\nHost: %s\r\nContent-Length: 10000000\r\n\r\n" + b"x" * 100000,
                            {0, 405, 413}),
            "another site's name": (b"GET / HTTP/1.1\r\nHost: attacker.example\r\n\r\n", {421}),
            "a huge header": (b"GET / HTTP/1.1\r\nHost: %s\r\nX-Big: " + b"a" * 200000 + b"\r\n\r\n", {0, 400, 431}),
            "a huge request line": (b"GET /" + b"a" * 100000 + b" HTTP/1.1\r\nHost: %s\r\n\r\n", {0, 400, 414}),
            "not HTTP": (b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + b"\x00" * 200 + b"\r\n\r\n", {0, 400}),
        }
        for what, (raw, want) in cases.items():
            raw = raw.replace(b"%s", host.encode()) if b"%s" in raw else raw
            raw = raw.replace(b"%%", b"%")
            results[what] = (request(address, raw)[0], want)
        # A flood of connections that send nothing: some wait, some are turned away, and
        # once they are gone the page is served again.
        flood = []
        for _ in range(300):
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex(address)  # not waited for: the flood does not wait to be let in
            flood.append(s)
        time.sleep(0.5)
        results["a request during the flood"] = (get(address, "/state")[0], {0, 200, 503})
        for s in flood:
            s.close()
        deadline = time.monotonic() + 20
        status = 0
        while time.monotonic() < deadline and status != 200:
            status = get(address, "/")[0]
            time.sleep(0.1)
        results["the page after the flood"] = (status, {200})


if __name__ == "__main__":
    RECORDER = sys.argv.pop(1)
    PRN2PNG = sys.argv.pop(1)
    unittest.main()
