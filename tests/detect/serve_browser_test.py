#!/usr/bin/python3
"""quillo-detect --serve's page in a real browser: Debian's chromium,
headless, driven through chromedriver by Selenium.

Run by CTest with QUILLO_DETECT, DEMO_CLIP and DEMO_STILL set; CHROMIUM and
CHROMEDRIVER name the browser and its driver when they are not on the PATH;
SCREENSHOT is where the page's picture is saved. The browser talks only to
127.0.0.1, and starts with everything that would reach elsewhere turned off."""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_fixture import HANG, Served, jpeg_size, long_clip, steady_clip  # noqa: E402

STILL = os.environ["DEMO_STILL"]
SCREENSHOT = os.environ.get("SCREENSHOT")
WAIT = 30  # seconds for anything the page should show: a limit, never a measure


def find(setting, name):
    path = os.environ.get(setting) or shutil.which(name)
    if not path:
        raise RuntimeError("%s not found: install chromium and chromium-driver (scripts/install-deps test),"
                           " or set %s" % (name, setting))
    return path


def setUpModule():
    global FOLDER, MOVING, STEADY
    FOLDER = tempfile.mkdtemp(prefix="quillo-serve-browser.")
    MOVING = long_clip(FOLDER)
    STEADY = steady_clip(FOLDER, STILL)


def tearDownModule():
    shutil.rmtree(FOLDER, ignore_errors=True)


def browser(profile, downloads):
    options = webdriver.ChromeOptions()
    options.binary_location = find("CHROMIUM", "chromium")
    for argument in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--user-data-dir=" + profile, "--window-size=1400,1000"]:
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    options.add_experimental_option("prefs", {
        "download.default_directory": downloads, "download.prompt_for_download": False,
        "profile.default_content_setting_values.automatic_downloads": 1})
    service = Service(executable_path=find("CHROMEDRIVER", "chromedriver"))
    driver = webdriver.Chrome(service=service, options=options)
    driver.set_page_load_timeout(HANG)
    driver.set_script_timeout(HANG)
    driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    return driver


class PageCase(unittest.TestCase):
    SOURCE = None
    TOKEN = None

    def setUp(self):
        self.served = Served(self.SOURCE, token=self.TOKEN)
        self.addCleanup(self.served.stop)
        self.served.wait_for_frame(1)
        profile = tempfile.mkdtemp(prefix="quillo-chromium.", dir=FOLDER)
        self.downloads = tempfile.mkdtemp(prefix="downloads.", dir=FOLDER)
        self.driver = browser(profile, self.downloads)
        self.addCleanup(self.driver.quit)

    def open(self, query=""):
        self.driver.get(self.served.url("/" + query))

    def until(self, what, check):
        """The first true value check gives within WAIT seconds."""
        deadline = time.monotonic() + WAIT
        while True:
            value = check()
            if value:
                return value
            if time.monotonic() > deadline:
                self.fail("the page did not show %s within %d s" % (what, WAIT))
            time.sleep(0.1)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def console_errors(self):
        return [entry for entry in self.driver.get_log("browser") if entry["level"] == "SEVERE"]

    def shown(self):
        """The frame number and match count the page shows, with the matches
        of that frame as the tool wrote them."""
        frame, count = self.js("return latest ? [latest.frame, document.getElementById('count').textContent]"
                               " : [null, null]")
        return frame, count

    def picture_hash(self):
        return self.js("""
            const img = document.getElementById('live');
            if (!img.naturalWidth) return null;
            const c = document.createElement('canvas');
            c.width = img.naturalWidth; c.height = img.naturalHeight;
            const g = c.getContext('2d');
            g.drawImage(img, 0, 0);
            const d = g.getImageData(0, 0, c.width, c.height).data;
            let h = 0;
            for (let i = 0; i < d.length; i += 7) h = (h * 31 + d[i]) >>> 0;
            return [c.width, c.height, h];""")

    def matches_now(self):
        return int(self.driver.find_element(By.ID, "count").text)

    def settings(self):
        return self.served.json("GET", "/settings")[1]


class Live(PageCase):
    SOURCE = None  # the moving clip, set in setUpClass

    @classmethod
    def setUpClass(cls):
        cls.SOURCE = MOVING

    def test_page_follows_the_frames_and_the_sliders(self):
        self.open()
        # The picture is live: it is the frame's size, and it changes.
        first = self.until("a picture", self.picture_hash)
        self.assertEqual(first[:2], [640, 480])
        self.until("another picture", lambda: (self.picture_hash() or first) != first)

        # The count is that of the frame the page shows, as the tool wrote it.
        written = {}
        for _ in range(5):
            frame, count = self.until("a frame", lambda: (lambda f: f if f[0] is not None else None)(self.shown()))
            written.update({l["frame"]: l for l in self.served.lines_through(frame)})
            self.assertEqual(int(count), len(written[frame]["matches"]), frame)
        self.assertTrue(any(l["matches"] for l in written.values()))
        frames = [self.shown()[0]]
        self.until("later frames", lambda: self.shown()[0] > frames[0])

        # Y low all the way up: nothing is red, no match. Back down: they return.
        slider = self.driver.find_element(By.ID, "colour-low-Y")
        slider.send_keys(Keys.END)
        self.until("the new colour box in the settings", lambda: self.settings()["colour"]["low"][0] == 255)
        self.until("no match", lambda: self.matches_now() == 0)
        since = self.served.latest()["frame"] + 2
        self.served.wait_for_frame(since + 5)
        later = [l for l in self.served.lines_through(since + 5) if l["frame"] >= since]
        self.assertTrue(later)
        self.assertTrue(all(not l["matches"] for l in later))
        slider.send_keys(Keys.HOME)
        self.until("the colour box back", lambda: self.settings()["colour"]["low"][0] == 0)
        self.until("matches again", lambda: self.matches_now() > 0)

        # Explain on: the reasons over the picture for the regions not marked.
        self.driver.find_element(By.ID, "explain").click()
        self.until("explain in the settings", lambda: self.settings()["explain"])
        self.until("reasons", lambda: self.js("return !!(latest && latest.regions && "
                                              "latest.regions.some(r => !r.marked))"))
        self.assertTrue(self.js(
            "const g = document.getElementById('overlay').getContext('2d');"
            "const d = g.getImageData(0, 0, g.canvas.width, g.canvas.height).data;"
            "for (let i = 3; i < d.length; i += 4) if (d[i]) return true; return false;"))
        if SCREENSHOT:
            time.sleep(0.5)  # a few frames more, so the picture and its reasons agree
            self.driver.save_screenshot(SCREENSHOT)
        self.assertEqual(self.console_errors(), [])


class Teaching(PageCase):
    @classmethod
    def setUpClass(cls):
        cls.SOURCE = STEADY

    def click_frame_pixel(self, x, y):
        img = self.driver.find_element(By.ID, "live")
        rect = self.js("const r = arguments[0].getBoundingClientRect(); return [r.width, r.height];", img)
        # Selenium's offsets are from the element's centre.
        dx = x * rect[0] / 640 - rect[0] / 2
        dy = y * rect[1] / 480 - rect[1] / 2
        ActionChains(self.driver).move_to_element_with_offset(img, int(round(dx)), int(round(dy))).click().perform()

    def test_a_click_on_an_arrow_teaches_its_colour_and_its_shape(self):
        self.open()
        self.until("a picture", self.picture_hash)
        match = self.until("a match", lambda: self.served.latest()["matches"])[0]
        x, y = (int(round(v)) for v in match["centroid"])
        before = self.settings()
        # The colour first, as the page offers.
        self.click_frame_pixel(x, y)
        taught = self.until("the taught colour", lambda: self.settings()["colour"] != before["colour"] and
                            self.settings()["colour"])
        text = self.until("what was taught", lambda: self.driver.find_element(By.ID, "message").text)
        self.assertIn("Taught colour Y=", text)
        # The sliders show the box taught.
        self.assertEqual([int(self.driver.find_element(By.ID, "colour-low-" + c).get_attribute("value"))
                          for c in ["Y", "Cr", "Cb"]], taught["low"])
        # The arrow is still marked under the box taught from it.
        since = self.served.latest()["frame"] + 2
        self.assertTrue(self.served.wait_for_frame(since)["matches"])
        self.until("matches under the taught box", lambda: self.matches_now() > 0)

        self.driver.find_element(By.CSS_SELECTOR, "input[name=what][value=template]").click()
        self.click_frame_pixel(x, y)
        self.until("the taught template", lambda: self.settings()["templates"][-1]["label"] == "taught")
        text = self.until("what was taught", lambda: (lambda t: t if "template" in t else None)(
            self.driver.find_element(By.ID, "message").text))
        self.assertIn('Taught template "taught" of %d×%d pixels' % (match["box"][2], match["box"][3]), text)
        self.assertEqual(self.console_errors(), [])
        # A click beside every red region says so and changes nothing (the
        # browser notes the refusal's status on its console).
        before = self.settings()
        self.click_frame_pixel(5, 5)
        self.until("the refusal", lambda: "No red region at" in self.driver.find_element(By.ID, "message").text)
        self.assertEqual(self.settings(), before)


class Keeping(PageCase):
    @classmethod
    def setUpClass(cls):
        cls.SOURCE = STEADY

    def downloaded(self, name):
        path = os.path.join(self.downloads, name)
        return path if os.path.exists(path) and os.path.getsize(path) > 0 else None

    def test_snapshot_pair_and_recording(self):
        self.open()
        self.until("a picture", self.picture_hash)
        self.driver.find_element(By.ID, "pair").click()
        text = self.until("the pair saved", lambda: (lambda t: t if t.startswith("Saved frame") else None)(
            self.driver.find_element(By.ID, "message").text))
        name = text.split(" as ")[1].split(".jpg")[0]
        picture = self.until("the picture", lambda: self.downloaded(name + ".jpg"))
        line = self.until("the line", lambda: self.downloaded(name + ".json"))
        with open(line) as f:
            frame = json.load(f)
        self.assertEqual(name, "quillo-frame-%d" % frame["frame"])
        written = {l["frame"]: l for l in self.served.lines_through(frame["frame"])}
        self.assertEqual(written[frame["frame"]], frame)
        with open(picture, "rb") as f:
            self.assertEqual(jpeg_size(f.read()), (frame["width"], frame["height"]))

        record = self.driver.find_element(By.ID, "record")
        record.click()
        self.assertEqual(record.text, "Stop")
        # More than a second of frames: the recorder hands its data over each second.
        start = self.served.latest()["frame"]
        self.served.wait_for_frame(start + 40)
        record.click()
        video = self.until("the recording", lambda: self.downloaded("quillo-marked.webm"))
        with open(video, "rb") as f:
            self.assertEqual(f.read(4), b"\x1a\x45\xdf\xa3")  # a Matroska/WebM file
        self.assertEqual(record.text, "Record")
        self.assertEqual(self.console_errors(), [])


class Token(PageCase):
    TOKEN = "page-t0ken"

    @classmethod
    def setUpClass(cls):
        cls.SOURCE = STEADY

    def test_refused_without_accepted_with(self):
        for query, token in [("", None), ("?token=wrong", "wrong")]:
            with self.subTest(token=token):
                self.open(query)
                body = self.driver.find_element(By.TAG_NAME, "body").text
                self.assertIn("this camera asks for its token", body)
        self.driver.get_log("browser")  # the refusals' own 401s are not the page's
        self.open("?token=" + self.TOKEN)
        self.until("a picture", self.picture_hash)
        self.until("a frame", lambda: self.shown()[0] is not None)
        self.until("the settings", lambda: "sagomaBase.png" in self.driver.find_element(By.ID, "templates").text)
        self.driver.find_element(By.ID, "explain").click()
        self.until("a change made with the token", lambda: self.settings()["explain"])
        self.assertEqual(self.console_errors(), [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:], verbosity=2)
