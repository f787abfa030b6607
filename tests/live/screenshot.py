"""A picture of the live view, for the README: runs the recorder with the options
given and --serve, opens its page in headless Chromium once the chart is
complete, time running across and the paper fitted to the window, and saves it.

    /usr/bin/python3 tests/live/screenshot.py OUT.png RECORDER [RECORDER OPTIONS...]
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.support.ui import Select, WebDriverWait


def main():
    out, recorder, options = sys.argv[1], sys.argv[2], sys.argv[3:]
    with tempfile.TemporaryDirectory(prefix="live-shot-") as tmp:
        err = open(os.path.join(tmp, "stderr.txt"), "w+")
        proc = subprocess.Popen([recorder, *options, "--serve", "127.0.0.1:0", "--linger"], stderr=err)
        try:
            url = None
            while not url and proc.poll() is None:
                time.sleep(0.05)
                err.seek(0)
                m = re.search(r"live view at (http://\S+)", err.read())
                url = m and m.group(1)
            if not url:
                sys.exit("the recorder ended without serving its view")
            chrome = webdriver.ChromeOptions()
            chrome.binary_location = "/usr/bin/chromium"
            for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                         "--disable-background-networking", "--disable-component-update", "--disable-sync",
                         "--force-device-scale-factor=1", "--user-data-dir=" + os.path.join(tmp, "profile")):
                chrome.add_argument(flag)
            if os.geteuid() == 0:
                chrome.add_argument("--no-sandbox")
            driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=chrome)
            try:
                driver.set_window_size(1280, 720)
                driver.get(url)
                Select(driver.find_element("id", "orient")).select_by_value("across")
                Select(driver.find_element("id", "zoom")).select_by_value("fit")
                WebDriverWait(driver, 60, 0.1).until(
                    lambda d: d.find_element("id", "state").text == "ended"
                    and d.execute_script("return document.getElementById('paper').dataset.pending;") == "0")
                time.sleep(0.5)
                driver.save_screenshot(out)
            finally:
                driver.quit()
        finally:
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=30)
            err.seek(0)
            sys.stderr.write(err.read())
            err.close()


if __name__ == "__main__":
    main()
