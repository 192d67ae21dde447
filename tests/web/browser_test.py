#!/usr/bin/python3
"""The live page in a real browser (headless Chromium through chromedriver) against the program
running headless on the simulator: the probe values appear, change as the simulator's kiln dries,
survive the program's restart, and the other copy on this PC is one click away. The chart is seen
with its lines and a break where a probe was out, from a copy whose clock runs fast (a day of chart
points in minutes). Screenshots at a phone's and an office screen's size are saved for a person to
look at."""
import argparse
import datetime
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

ARGS = None


class Copy:
    """One running copy of the program, headless, on its own channel file."""

    def __init__(self, workdir, lockdir, sim_port, channel, web_port=0, fast_clock=None, more_settings=b""):
        """web_port 0: the copy takes a free port itself and names it in its peer file (a port chosen
        here could be taken before the copy listens); a restart passes the port it had.
        fast_clock: (start, scale) to run the fast-clock build of the headless program instead."""
        self.workdir = workdir
        self.cli = os.path.join(workdir, "k%d.cli" % channel)
        if not os.path.exists(self.cli):
            with open(self.cli, "wb") as f:
                f.write(b"[Comm]\r\nTCPHost=127.0.0.1\r\nTCPPort=%d\r\nScanPeriod=100\r\n"
                        b"[Options]\r\nEnableLogFile=1\r\n" % sim_port + more_settings)
        self.channel = channel
        self.web_port = web_port
        env = dict(os.environ, TEVRF_LOCK_DIR=lockdir, XDG_CONFIG_HOME=os.path.join(workdir, "cfg"),
                   QT_QPA_PLATFORM="offscreen")
        self.out = open(os.path.join(workdir, "copy%d.out" % channel), "ab")
        if fast_clock:
            env.update(TEVRF_SOAK_START=fast_clock[0], TEVRF_SOAK_SCALE=str(fast_clock[1]))
            command = [ARGS.fast, "-c" + self.cli, "--web", "127.0.0.1:%d" % web_port]
        else:
            command = [ARGS.tevrf, "--headless", "--channel", str(channel), "-c" + self.cli,
                       "--web", "127.0.0.1:%d" % web_port]
        peer_file = os.path.join(lockdir, "TEV-RFConfigurator_%d.web" % channel)
        if os.path.exists(peer_file):
            os.remove(peer_file)
        self.proc = subprocess.Popen(command, env=env, stdout=self.out, stderr=subprocess.STDOUT)
        deadline = time.time() + 60
        while self.web_port == 0 and time.time() < deadline and self.proc.poll() is None:
            try:
                with open(peer_file) as f:
                    self.web_port = json.load(f).get("port", 0)
            except (OSError, ValueError):
                time.sleep(0.1)
        self.url = "http://127.0.0.1:%d/" % self.web_port
        while self.web_port and time.time() < deadline:
            try:
                with urllib.request.urlopen(self.url + "api/v1/status", timeout=2) as r:
                    if r.status == 200:
                        return
            except OSError:
                time.sleep(0.2)
        raise RuntimeError("copy %d did not serve %s" % (channel, self.url))

    def status(self):
        return self.get("api/v1/status")

    def get(self, path):
        with urllib.request.urlopen(self.url + path, timeout=5) as r:
            return json.load(r)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(30)
        self.out.close()


class LivePage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tevrf-web-")
        cls.lockdir = os.path.join(cls.tmp, "locks")
        os.mkdir(cls.lockdir, 0o700)
        cls.sim = subprocess.Popen([ARGS.sim, "--port", "0", "--speed", "3600", "--probes", "14"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = cls.sim.stdout.readline()
        cls.sim_port = int(re.search(r":(\d+)", line).group(1))
        cls.copies = [Copy(cls.tmp, cls.lockdir, cls.sim_port, 1), Copy(cls.tmp, cls.lockdir, cls.sim_port, 2)]
        opts = webdriver.ChromeOptions()
        opts.binary_location = ARGS.chromium
        for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                  "--window-size=1366,768", "--lang=sr-Latn"):
            opts.add_argument(a)
        cls.driver = webdriver.Chrome(service=Service(ARGS.chromedriver), options=opts)
        cls.driver.set_page_load_timeout(30)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        for c in cls.copies:
            c.stop()
        cls.sim.terminate()
        cls.sim.wait(10)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def cell(self, row, col):
        return self.driver.execute_script(
            "const r = document.getElementById('grid').tBodies[0].rows[arguments[0]];"
            "return r ? r.cells[arguments[1]].textContent : '';", row, col)

    def wait(self, what, seconds=30):
        return WebDriverWait(self.driver, seconds, poll_frequency=0.2).until(lambda d: what())

    def open(self, copy):
        self.driver.get(copy.url)
        self.wait(lambda: re.match(r"^\s*\d+[.,]\d$", self.cell(0, 1)))

    def shoot(self, name, width, height, mobile, look=None, show=None):
        """Saves the page at this size as `name`, scrolled to the element `show` (a CSS selector)
        when given; `look` sees the page at that size too."""
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                    {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})
        time.sleep(1.0)
        if show:
            self.driver.execute_script("document.querySelector(arguments[0]).scrollIntoView(true);", show)
            time.sleep(0.3)
        os.makedirs(ARGS.shots, exist_ok=True)
        path = os.path.join(ARGS.shots, name)
        self.driver.save_screenshot(path)
        # The page fits: nothing wider than the screen.
        scroll = self.driver.execute_script("return document.documentElement.scrollWidth")
        self.assertLessEqual(scroll, width, name)
        if look:
            look()
        self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        return path

    # Per pixel column of the chart's canvas: whether a pixel of this colour is in it (the line's
    # middle; its edges are blended with what is under them).
    COLUMNS_OF_COLOUR = """
        const cv = document.getElementById('chart');
        const d = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data;
        const [r, g, b] = arguments[0];
        const out = [];
        for (let x = 0; x < cv.width; x++) {
          let hit = 0;
          for (let y = 0; y < cv.height && !hit; y++) {
            const i = (y * cv.width + x) * 4;
            if (Math.abs(d[i] - r) < 48 && Math.abs(d[i + 1] - g) < 48 && Math.abs(d[i + 2] - b) < 48 && d[i + 3] > 200)
              hit = 1;
          }
          out.push(hit);
        }
        return out;"""

    def line_columns(self, rgb):
        """(first, last, widest hole) of the columns where the chart shows this colour."""
        cols = self.driver.execute_script(self.COLUMNS_OF_COLOUR, list(rgb))
        drawn = [x for x, hit in enumerate(cols) if hit]
        if not drawn:
            return None
        hole = max((b - a - 1 for a, b in zip(drawn, drawn[1:])), default=0)
        return drawn[0], drawn[-1], hole

    def test_1_values_appear_as_the_grid_shows_them_and_follow_the_simulator(self):
        copy = self.copies[0]
        self.open(copy)
        self.driver.execute_script("window.__samePage = true;")
        # The rows are the program's grid rows.
        labels = [self.cell(i, 0) for i in range(14)]
        self.assertEqual(labels, [p["label"] for p in copy.status()["probes"]])
        first = (self.cell(0, 1), self.cell(0, 2), self.cell(4, 1))
        # The kiln dries an hour a second: the readings move, and the page follows by itself.
        self.wait(lambda: (self.cell(0, 1), self.cell(0, 2), self.cell(4, 1)) != first, 60)
        self.assertTrue(self.driver.execute_script("return window.__samePage === true;"))
        # At some moment the page shows exactly the texts the program's grid has.
        grid = lambda: [[self.cell(i, c) for c in range(1, 5)] for i in range(14)]
        program = lambda: [p["cells"] for p in copy.status()["probes"]]
        self.wait(lambda: grid() == program(), 30)
        # A slot's name tells the probe address it is given and the serial number that answered.
        probe = copy.status()["probes"][0]
        self.assertTrue(probe["address"] and probe["serialNumber"])
        title = lambda: self.driver.execute_script(
            "return document.getElementById('grid').tBodies[0].rows[0].cells[0].title;")
        self.wait(lambda: title() == "T/EMC 1 · adresa %s · SN %s · EMC" % (probe["address"], probe["serialNumber"]), 30)
        self.assertRegex(self.driver.find_element(By.ID, "moduleLabel").text, r"TEV-RF")
        self.assertEqual(self.driver.find_element(By.ID, "limit").text, "30.0 %")
        self.assertTrue(self.driver.find_element(By.ID, "log").text)

    def test_2_screenshots_at_phone_and_office_size(self):
        copy = self.copies[0]
        # The chart's first minute: one point a line, each seen as a dot (the lines are test 5's).
        self.wait(lambda: any(v is not None for s in copy.get("api/v1/readings")["series"] for _, v in s["points"]), 120)
        self.open(copy)
        phone = self.shoot("page-360x740.png", 360, 740, True)
        office = self.shoot("page-1366x768.png", 1366, 768, False)
        self.assertTrue(os.path.getsize(phone) > 10000)
        self.assertTrue(os.path.getsize(office) > 10000)

    def test_3_the_other_copy_is_a_tab_away(self):
        self.open(self.copies[0])
        self.wait(lambda: len(self.driver.find_elements(By.CSS_SELECTOR, "#peers a")) == 2)
        tabs = self.driver.find_elements(By.CSS_SELECTOR, "#peers a")
        self.assertEqual([t.text for t in tabs], ["Kanal 1", "Kanal 2"])
        tabs[1].click()
        self.wait(lambda: self.driver.find_element(By.ID, "channel").text == "Kanal 2")
        self.assertTrue(self.driver.current_url.startswith(self.copies[1].url))

    def test_4_the_page_reconnects_after_the_program_restarts(self):
        copy = self.copies[0]
        self.open(copy)
        self.driver.execute_script("window.__samePage = true;")
        copy.stop()
        self.wait(lambda: self.driver.find_element(By.ID, "offline").is_displayed())
        self.copies[0] = Copy(self.tmp, self.lockdir, self.sim_port, 1, copy.web_port)
        self.wait(lambda: not self.driver.find_element(By.ID, "offline").is_displayed(), 60)
        before = self.cell(0, 1)
        self.wait(lambda: self.cell(0, 1) != before and re.match(r"^\s*\d+[.,]\d$", self.cell(0, 1)), 60)
        self.assertTrue(self.driver.execute_script("return window.__samePage === true;"))

    def test_5_the_chart_shows_the_lines_and_a_break_where_a_probe_was_out(self):
        tmp = tempfile.mkdtemp(prefix="tevrf-chart-")
        lockdir = os.path.join(tmp, "locks")
        os.mkdir(lockdir, 0o700)
        sim = subprocess.Popen([ARGS.sim, "--port", "0", "--speed", "3600", "--probes", "14"],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        copy = None
        try:
            sim_port = int(re.search(r":(\d+)", sim.stdout.readline()).group(1))
            # Lines of their own colour (0x00BBGGRR) for the last drawn of each kind: EMC 4,
            # temperature 4 and wood 10, whose probe goes out for a while.
            colours = {"EMC 4": (7, 0x00ff0000, (0, 0, 255)), "Temp 4": (8, 0x00ff00ff, (255, 0, 255)),
                       "Drvo 10": (18, 0x0000b000, (0, 176, 0))}
            view = b"[View]\r\n" + b"".join(b"LineColor%d=%d\r\nLineDeblj%d=2\r\n" % (n, bgr, n)
                                             for n, bgr, _ in colours.values())
            # Ten clock minutes a real second: a chart point (one a minute) every tenth of a second.
            start = datetime.datetime.now().replace(microsecond=0).isoformat()
            copy = Copy(tmp, lockdir, sim_port, 1, fast_clock=(start, 600), more_settings=view)
            wood10 = 17  # its series among the chart's

            def runs():
                """The wood 10 series as runs of drawn points and of gaps: [[drawn?, count], ...]."""
                out = []
                for _, v in copy.get("api/v1/readings")["series"][wood10]["points"]:
                    drawn = v is not None
                    if out and out[-1][0] == drawn:
                        out[-1][1] += 1
                    else:
                        out.append([drawn, 1])
                return out

            def command(line):
                sim.stdin.write(line + "\n")
                sim.stdin.flush()

            # Two hours of the line, an hour and a half with the probe out, two hours back again.
            self.wait(lambda: sum(n for drawn, n in runs() if drawn) >= 120, 120)
            command("out 14 1")
            self.wait(lambda: not runs()[-1][0] and runs()[-1][1] >= 90, 120)
            command("out 14 0")
            # On a loaded machine the fast clock can leave more than two of its minutes between
            # points, which the page rightly draws as a short break: count the points drawn since the
            # probe came back, not one unbroken run.
            def drawn_since_back():
                r = runs()
                outs = [i for i, (drawn, n) in enumerate(r) if not drawn and n >= 90]
                return sum(n for drawn, n in r[outs[-1] + 1:] if drawn) if outs else 0

            self.wait(lambda: drawn_since_back() >= 120, 240)
            self.assertTrue(all(n >= 1 for _, n in runs()))

            self.open(copy)
            seen = {}

            def look_at_the_chart(size):
                def look():
                    # The page's chart is drawn again on resize; give it the new size first.
                    self.driver.execute_script("window.dispatchEvent(new Event('resize'));")
                    for name, (_, _, rgb) in colours.items():
                        seen[(size, name)] = self.line_columns(rgb)
                    seen[(size, "Limit")] = self.line_columns((255, 0, 0))
                return look

            self.shoot("chart-1366x768.png", 1366, 768, False, look_at_the_chart(1366))
            self.shoot("chart-360x740.png", 360, 740, True, look_at_the_chart(360), show="section.chart")
            for size in (1366, 360):
                for name in list(colours) + ["Limit"]:
                    self.assertIsNotNone(seen[(size, name)], "%s not drawn at %d" % (name, size))
                first, last, hole = seen[(size, "Drvo 10")]
                # The hour and a half out is a break of about a sixteenth of the day's width.
                width = last - first
                self.assertGreater(hole, 0.5 * width * 90 / 330, "no break in Drvo 10 at %d: %s" % (size, seen))
                # The other lines go on while the probe is out. (Lines drawn later hide a few pixels
                # where they cross; the EMC lines run along the wood lines for hours, so only the
                # temperature, above them, and the limit, drawn last, are looked at.)
                for name in ("Temp 4", "Limit"):
                    a, b, other = seen[(size, name)]
                    self.assertLess(other, hole / 3, "%s broken at %d: %s" % (name, size, seen))
                    self.assertLess(abs(a - first), 8)
                    self.assertLess(abs(b - last), 8)
        finally:
            if copy:
                copy.stop()
            sim.terminate()
            sim.wait(10)
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--tevrf", required=True)
    p.add_argument("--sim", required=True)
    p.add_argument("--fast", required=True, help="the headless program on a clock that runs fast")
    p.add_argument("--shots", required=True)
    p.add_argument("--chromium", default=shutil.which("chromium") or "/usr/bin/chromium")
    p.add_argument("--chromedriver", default=shutil.which("chromedriver") or "/usr/bin/chromedriver")
    ARGS, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
