"""The live view in a real browser: headless Chromium on the page of a running
recording, its canvas read pixel by pixel and compared with prn2png's drawing of
the bytes that went to the printer.

    /usr/bin/python3 browser_test.py RECORDER PRN2PNG [--screenshot FILE]

Exits 77 (skipped) when Chromium, its driver or Selenium is not installed.
"""
import argparse
import base64
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from live_support import Recording, bits, read_png, samples

SKIP = 77
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError:
    webdriver = None

ARGS = None


@unittest.skipIf(webdriver is None, "python3-selenium is not installed")
class BrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="live-browser-")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--force-device-scale-factor=1", "--window-size=1900,1000",
                     "--user-data-dir=" + tempfile.mkdtemp(prefix="profile-", dir=cls.tmp)):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        cls.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        cls.driver.set_window_size(1900, 1000)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def wait_for(self, what, condition, timeout=30):
        WebDriverWait(self.driver, timeout, poll_frequency=0.05).until(lambda d: condition(), what)

    def canvas(self, name):
        return self.driver.execute_script(f"return document.getElementById('paper').dataset.{name};")

    def canvas_bits(self, rows, width):
        """The top `rows` rows of the canvas, `width` pixels from the left, as a dot per 1 bit;
        and the number of pixels there that are neither black nor white."""
        packed, grey = self.driver.execute_script("""
            const [rows, width] = arguments;
            const c = document.getElementById('paper');
            const d = c.getContext('2d').getImageData(0, 0, width, rows).data;
            const out = new Uint8Array(rows * Math.ceil(width / 8));
            let grey = 0;
            for (let r = 0; r < rows; ++r) for (let x = 0; x < width; ++x) {
              const i = (r * width + x) * 4;
              if (d[i] !== d[i + 1] || d[i] !== d[i + 2] || (d[i] !== 0 && d[i] !== 255)) ++grey;
              if (d[i] < 128) out[r * Math.ceil(width / 8) + (x >> 3)] |= 0x80 >> (x & 7);
            }
            let s = '';
            for (let i = 0; i < out.length; ++i) s += String.fromCharCode(out[i]);
            return [btoa(s), grey];
        """, rows, width)
        data = base64.b64decode(packed)
        stride = (width + 7) // 8
        return [data[r * stride:(r + 1) * stride] for r in range(rows)], grey

    def prn2png(self, prn, out, *options):
        # A copy of what reached the printer so far: the file grows while we read.
        snapshot = out + ".prn"
        shutil.copyfile(prn, snapshot)
        subprocess.run([ARGS.prn2png, "--continuous", *options, "-o", out, snapshot], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return read_png(out)

    def expect_rows_equal(self, shown, printed, first, count, width, what):
        for r in range(count):
            want = printed[first + r] if first + r < len(printed) else bytes((width + 7) // 8)
            if shown[r] != want:
                a, b = bits(shown[r], width), bits(want, width)
                cols = [x for x in range(width) if a[x] != b[x]]
                self.fail(f"{what}: paper row {first + r} differs at {len(cols)} pixels, first at column {cols[0]}")

    def open_page(self, rec, zoom="1", orient="down"):
        self.driver.get(rec.url)
        self.wait_for("the page knows the paper", lambda: int(self.canvas("rows") or 0) > 0)
        Select(self.driver.find_element("id", "zoom")).select_by_value(zoom)
        Select(self.driver.find_element("id", "orient")).select_by_value(orient)

    def test_paper_is_the_printers_dot_for_dot_then_scrolls_back(self):
        rec = Recording(ARGS.recorder, self.tmp, ["--units", "1=V", "--units", "2=mA", "--event", "3", "--alarm", "1>8.5",
                                   "--title", "Browser test"])
        try:
            feeder = threading.Thread(target=rec.feed, args=(samples(4000),))
            feeder.start()
            self.open_page(rec)
            band = 24
            bands = 60
            self.wait_for(f"{bands} bands on the page", lambda: int(self.canvas("rows")) >= bands * band
                          and self.canvas("pending") == "0", timeout=60)
            # Stop the paper to compare a still picture: the feeder pauses.
            rec.stop.set()
            feeder.join()
            time.sleep(0.5)  # the last bands reach the printer and the page
            self.wait_for("the page settled", lambda: self.canvas("pending") == "0")
            page_rows = int(self.canvas("rows"))
            top = int(self.canvas("top"))
            height = self.driver.execute_script("return document.getElementById('paper').height;")
            width, _, printed = self.prn2png(rec.prn, os.path.join(self.tmp, "now.png"))
            self.assertEqual(width, 1440)
            shown_rows = min(height, page_rows - top)
            self.assertGreater(shown_rows, 500)
            shown, grey = self.canvas_bits(shown_rows, width)
            self.assertEqual(grey, 0, "pixels neither black nor white on the paper")
            self.expect_rows_equal(shown, printed, top, shown_rows, width, "the newest paper")
            self.assertGreater(sum(bin(b).count("1") for r in shown for b in r), 1000, "a blank picture")

            # Back to the start: the first rows, from the tiles.
            self.driver.find_element("id", "start").click()
            self.wait_for("the start of the paper", lambda: self.canvas("top") == "0" and self.canvas("pending") == "0")
            shown, grey = self.canvas_bits(height, width)
            self.assertEqual(grey, 0)
            self.expect_rows_equal(shown, printed, 0, height, width, "the start of the paper")

            # Time across: the picture prn2png turns a quarter turn.
            Select(self.driver.find_element("id", "orient")).select_by_value("across")
            self.wait_for("across, at the start", lambda: self.canvas("pending") == "0")
            turned_w, turned_h, turned = self.prn2png(rec.prn, os.path.join(self.tmp, "turned.png"), "--rotate")
            canvas_h = self.driver.execute_script("return document.getElementById('paper').height;")
            canvas_w = self.driver.execute_script("return document.getElementById('paper').width;")
            across = int(self.canvas("across"))
            rows_shown = min(canvas_h, turned_h - across)
            cols_shown = min(canvas_w, turned_w)
            shown, grey = self.canvas_bits(rows_shown, cols_shown)
            self.assertEqual(grey, 0)
            want = [bytes(r) for r in turned[across:across + rows_shown]]
            stride = (cols_shown + 7) // 8
            for r in range(rows_shown):
                a, b = bits(shown[r], cols_shown), bits(want[r][:stride] + bytes(stride), cols_shown)
                self.assertEqual(a, b, f"turned row {across + r}")

            # The panel: the last values sent, with their units.
            last = rec.sent[-1].split(",")
            self.wait_for("the last values", lambda: self.panel_values()[:2] == [f"{float(last[0]):g}",
                                                                                f"{float(last[1]):g}"])
            cells = self.driver.execute_script(
                "return [...document.querySelectorAll('#channels tr')].map(r => [...r.cells].map(c => c.textContent));")
            self.assertEqual([c[0] for c in cells], ["1", "2", "3"])
            self.assertEqual([c[2] for c in cells], ["V", "mA", ""])
            self.assertEqual(cells[2][1], "on" if last[2] == "1" else "off")
            alarms = self.driver.find_element("id", "alarms").text
            self.assertIn("1 > 8.5 at", alarms)
            summary = self.driver.find_element("id", "summary").text
            self.assertIn(f"{len(rec.sent):,}", summary)
            if ARGS.screenshot:
                Select(self.driver.find_element("id", "zoom")).select_by_value("fit")
                self.driver.set_window_size(1280, 800)
                self.driver.find_element("id", "newest").click()
                time.sleep(1)
                self.driver.save_screenshot(ARGS.screenshot)
        finally:
            err = rec.close()
        self.assertEqual(rec.proc.returncode, 0, err)

    def panel_values(self):
        return self.driver.execute_script(
            "return [...document.querySelectorAll('#channels td.value')].map(c => c.textContent);")

    def test_the_page_follows_the_newest_band_until_the_reader_scrolls_back(self):
        rec = Recording(ARGS.recorder, self.tmp, ["--units", "1=V"], rate=100)
        try:
            rec.feed(samples(1500), pace=False)
            self.open_page(rec)
            self.wait_for("the page has the paper", lambda: int(self.canvas("rows")) > 1000
                          and self.canvas("pending") == "0")
            height = self.driver.execute_script("return document.getElementById('paper').height;")

            def newest_shown():
                rows, top = int(self.canvas("rows")), int(self.canvas("top"))
                return top == max(0, rows - height)

            def more(n):
                before = int(self.canvas("rows"))
                rec.feed(samples(n, start=len(rec.sent)), pace=False)
                self.wait_for("new bands", lambda: int(self.canvas("rows")) > before, timeout=20)

            for _ in range(3):
                more(100)
                self.wait_for("the newest band in view", newest_shown)
            # Back at the start, new bands do not pull the paper away from the reader...
            self.driver.find_element("id", "start").click()
            self.wait_for("the start", lambda: self.canvas("top") == "0")
            more(200)
            time.sleep(0.3)
            self.assertEqual(self.canvas("top"), "0")
            self.assertEqual(self.driver.find_element("id", "newest").get_attribute("aria-pressed"), "false")
            # ...until they ask for the newest again.
            self.driver.find_element("id", "newest").click()
            self.wait_for("the newest band in view again", newest_shown)
            more(100)
            self.wait_for("following again", newest_shown)
        finally:
            rec.close()


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("recorder")
    parser.add_argument("prn2png")
    parser.add_argument("--screenshot")
    ARGS, rest = parser.parse_known_args()
    if webdriver is None or not os.path.exists(CHROMIUM) or not os.path.exists(CHROMEDRIVER):
        print("skipped: the browser tests need chromium, chromium-driver and python3-selenium (make setup)")
        return SKIP
    result = unittest.main(argv=[sys.argv[0], *rest], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
