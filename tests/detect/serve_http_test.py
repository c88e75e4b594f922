#!/usr/bin/python3
"""quillo-detect --serve over plain HTTP: every endpoint, its errors, the
token and the WebSocket of lines.

Run by CTest with QUILLO_DETECT and DEMO_CLIP set. Traffic goes only to
127.0.0.1."""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_fixture import (CLIP, ENV, HANG, TOOL, Served, jpeg_size, long_clip,  # noqa: E402
                           steady_clip, websocket, websocket_message)

STILL = os.environ["DEMO_STILL"]

NO_RED = {"colour": {"low": [15, 140, 200], "high": [255, 255, 255]}}  # red has Cb near 85


def setUpModule():
    global FOLDER, SOURCE
    FOLDER = tempfile.mkdtemp(prefix="quillo-serve-http.")
    SOURCE = long_clip(FOLDER)


def tearDownModule():
    shutil.rmtree(FOLDER, ignore_errors=True)


class Endpoints(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.served = Served(SOURCE)
        cls.served.wait_for_frame(1)

    @classmethod
    def tearDownClass(cls):
        cls.served.stop()

    def test_page_files(self):
        for path, kind, holds in [("/", "text/html", b'src="page.js"'),
                                  ("/page.js", "text/javascript", b"stream.mjpg"),
                                  ("/page.css", "text/css", b"#live")]:
            with self.subTest(path=path):
                status, headers, body = self.served.request("GET", path)
                self.assertEqual(status, 200)
                self.assertTrue(headers["Content-Type"].startswith(kind), headers)
                self.assertIn(holds, body)
                # Nothing but our own files may run in the page.
                self.assertIn("default-src 'self'", headers["Content-Security-Policy"])

    def test_errors(self):
        cases = [  # method, path, body, status, words of the reason
            ("GET", "/nothing", None, 404, "nothing is served at /nothing"),
            ("GET", "/page.js/../../etc/passwd", None, 404, "nothing is served"),
            ("POST", "/", b"", 405, "GET only"),
            ("POST", "/latest.json", b"", 405, "GET only"),
            ("PUT", "/stream.mjpg", b"", 405, "GET only"),
            ("DELETE", "/settings", None, 405, "GET or PUT"),
            ("GET", "/teach", None, 405, "POST"),
            ("GET", "/lines", None, 400, "WebSocket"),
            ("GET", "/snapshot.jpg?frame=abc", None, 400, "frame number"),
            ("GET", "/latest.json?frame=-3", None, 400, "frame number"),
            ("GET", "/latest.json?frame=999999", None, 404, "no longer kept"),
            ("PUT", "/settings", b"x" * (17 * 1024), 413, "16 KiB"),
            ("POST", "/teach", b"{" * (17 * 1024), 413, "16 KiB"),
        ]
        for method, path, body, status, words in cases:
            with self.subTest(method=method, path=path):
                got, headers, data = self.served.request(method, path, body=body)
                self.assertEqual(got, status, data)
                self.assertIn(words, json.loads(data)["error"])

    def test_only_this_machines_names_without_a_token(self):
        # A site whose name was pointed at 127.0.0.1 is not served, even as
        # its own origin.
        for host, status in [("evil.example:%d" % self.served.port, 403), ("localhost:%d" % self.served.port, 200),
                             ("127.0.0.1", 200)]:
            with self.subTest(host=host):
                got, _, data = self.served.request("GET", "/latest.json", headers={"Host": host})
                self.assertEqual(got, status, data)
        got, _, data = self.served.request("PUT", "/settings", body=json.dumps(NO_RED),
                                           headers={"Host": "evil.example", "Origin": "http://evil.example"})
        self.assertEqual(got, 403, data)
        self.assertIn("this machine only", json.loads(data)["error"])
        self.assertNotEqual(self.served.json("GET", "/settings")[1]["colour"], NO_RED["colour"])

    def test_snapshot_pair_is_one_frame(self):
        line = self.served.latest()
        frame = line["frame"]
        for path in ["/snapshot.jpg?frame=%d" % frame, "/latest.json?frame=%d" % frame]:
            with self.subTest(path=path):
                status, headers, data = self.served.request("GET", path)
                self.assertEqual(status, 200)
                self.assertEqual(headers["X-Frame"], str(frame))
        _, _, jpeg = self.served.request("GET", "/snapshot.jpg?frame=%d" % frame)
        self.assertEqual(jpeg_size(jpeg), (line["width"], line["height"]))
        _, _, same = self.served.request("GET", "/latest.json?frame=%d" % frame)
        self.assertEqual(json.loads(same), line)

    def test_latest_is_the_stdout_line(self):
        line = self.served.latest()
        written = {l["frame"]: l for l in self.served.lines_through(line["frame"])}
        self.assertEqual(written[line["frame"]], line)

    def test_stream_sends_jpeg_parts(self):
        conn = socket.create_connection(("127.0.0.1", self.served.port), timeout=HANG)
        conn.sendall(b"GET /stream.mjpg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        data = b""
        while data.count(b"\xff\xd9--frame") < 2 and len(data) < 4 << 20:
            chunk = conn.recv(65536)
            if not chunk:
                break
            data += chunk
        conn.close()
        head = data.split(b"\r\n\r\n", 1)[0].decode()
        self.assertIn("multipart/x-mixed-replace; boundary=frame", head)
        parts = data.split(b"--frame\r\n")[1:3]
        self.assertEqual(len(parts), 2)
        for part in parts:
            jpeg = part.split(b"\r\n\r\n", 1)[1]
            self.assertEqual(jpeg_size(jpeg), (640, 480))

    def test_lines_over_websocket_are_the_stdout_lines(self):
        s, head = websocket(self.served.port)
        self.assertIn("101 Switching Protocols", head)
        received = [json.loads(websocket_message(s)) for _ in range(3)]
        s.close()
        frames = [l["frame"] for l in received]
        self.assertEqual(frames, sorted(frames))
        written = {l["frame"]: l for l in self.served.lines_through(frames[-1])}
        for line in received:
            self.assertEqual(written[line["frame"]], line)

    def test_malformed_input_ends_only_its_connection(self):
        # A request line of nonsense, a header past the limit, and a
        # WebSocket frame that is no frame at all.
        for send in [b"GARBAGE\r\n\r\n", b"GET / HTTP/1.1\r\nX-Big: " + b"a" * 20000 + b"\r\n\r\n",
                     b"GET / HTTP/1.1\r\nContent-Length: -5\r\n\r\n"]:
            with self.subTest(send=send[:20]):
                s = socket.create_connection(("127.0.0.1", self.served.port), timeout=HANG)
                s.sendall(send)
                answer = s.recv(64)
                s.close()
                self.assertFalse(answer.startswith(b"HTTP/1.1 200"), answer)
        s, head = websocket(self.served.port)
        self.assertIn("101", head)
        s.sendall(b"\xff" * 64)
        s.settimeout(HANG)
        try:
            while s.recv(65536):
                pass
        except ConnectionError:
            pass
        s.close()
        status, _, _ = self.served.request("GET", "/settings")
        self.assertEqual(status, 200)


class Settings(unittest.TestCase):
    def setUp(self):
        self.served = Served(SOURCE)
        self.served.wait_for_frame(1)

    def tearDown(self):
        self.served.stop()

    def test_bad_values_change_nothing(self):
        _, before = self.served.json("GET", "/settings")
        cases = [  # body, words of the reason
            ("not json", "not JSON"),
            ([1, 2], "JSON object"),
            ({"colour": {"low": [256, 140, 60]}}, "colour.low Y must be a whole number from 0 to 255"),
            ({"colour": {"high": [255, 255]}}, "list of three"),
            ({"colour": {"low": [15, 140.5, 60]}}, "colour.low Cr"),
            ({"colour": {"low": [15, 200, 60], "high": [255, 150, 120]}}, "low Cr 200 lies above the high 150"),
            ({"colour": {"middle": [1, 2, 3]}}, "not middle"),
            ({"colour": [1, 2, 3]}, "object with low and high"),
            ({"explain": "yes"}, "explain must be true or false"),
            ({"explain": True, "any_turn": 1}, "any_turn must be true or false"),
            ({"templates": []}, "templates must be a list of the places"),
            ({"templates": [0, 0]}, "each once"),
            ({"templates": [1]}, "each once"),
            ({"templates": ["sagomaBase.png"]}, "templates must be a list of the places"),
            ({"any_size": [2, 0.5]}, "0 < MIN <= MAX"),
            ({"any_size": [0, 2]}, "0 < MIN <= MAX"),
            ({"any_size": "any"}, "any_size must be"),
            ({"any_slant": None}, "any_slant must be true or false"),
            ({"stream_fps": 0}, "stream_fps must be a whole number from 1 to 120"),
            ({"stream_quality": 100.5}, "stream_quality must be a whole number from 1 to 100"),
            ({"explain": True, "speed": 3}, 'no setting is called "speed"'),
        ]
        for body, words in cases:
            with self.subTest(body=body):
                data = body if isinstance(body, str) else json.dumps(body)
                status, _, answer = self.served.request("PUT", "/settings", body=data)
                self.assertEqual(status, 400, answer)
                self.assertIn(words, json.loads(answer)["error"])
                self.assertEqual(self.served.json("GET", "/settings")[1], before)

    def test_tolerant_options_from_the_page(self):
        # The arrow at twice the template's size is matched once any size
        # is allowed, and carries its scale.
        status, after = self.served.json("PUT", "/settings", {"any_size": [0.5, 3], "any_slant": True})
        self.assertEqual(status, 200, after)
        self.assertEqual((after["any_size"], after["any_slant"]), ([0.5, 3], True))
        since = self.served.latest()["frame"] + 2
        line = self.served.wait_for_frame(since)
        self.assertTrue(all("scale" in m for m in line["matches"]))
        self.assertIn(2.0, [m["scale"] for m in line["matches"]])
        status, after = self.served.json("PUT", "/settings", {"any_size": False, "any_slant": False})
        self.assertEqual((after["any_size"], after["any_slant"]), (False, False))
        line = self.served.wait_for_frame(self.served.latest()["frame"] + 2)
        self.assertFalse(any("scale" in m for m in line["matches"]))

    def test_stream_settings(self):
        _, before = self.served.json("GET", "/settings")
        self.assertEqual((before["stream_fps"], before["stream_quality"]), (15, 80))
        _, _, large = self.served.request("GET", "/snapshot.jpg")
        status, after = self.served.json("PUT", "/settings", {"stream_fps": 5, "stream_quality": 10})
        self.assertEqual((status, after["stream_fps"], after["stream_quality"]), (200, 5, 10))
        # The snapshot takes the stream's quality: a frame of the same still
        # scene in far fewer bytes.
        _, _, small = self.served.request("GET", "/snapshot.jpg")
        self.assertLess(len(small), len(large) / 2)

    def test_change_shows_from_the_next_frame(self):
        status, after = self.served.json("PUT", "/settings", {"explain": True, **NO_RED})
        self.assertEqual(status, 200)
        self.assertEqual(after["colour"], NO_RED["colour"])
        self.assertTrue(after["explain"])
        self.assertEqual(self.served.json("GET", "/settings")[1], after)
        # The frame on its way when the answer came may have the old ones.
        since = self.served.latest()["frame"] + 2
        self.served.wait_for_frame(since + 3)
        later = [l for l in self.served.lines_through(since + 3) if l["frame"] >= since]
        self.assertTrue(later)
        for line in later:
            self.assertEqual(line["matches"], [])
            self.assertIn("regions", line)
        status, _ = self.served.json("PUT", "/settings", {"explain": False,
                                                          "colour": {"low": [15, 140, 60], "high": [255, 255, 120]}})
        self.assertEqual(status, 200)
        back = self.served.wait_for_frame(self.served.latest()["frame"] + 2)
        self.assertNotIn("regions", back)


class Teaching(unittest.TestCase):
    """On a still scene, so that a point taken from one frame lies on the
    arrow in the next."""

    @classmethod
    def setUpClass(cls):
        cls.served = Served(steady_clip(FOLDER, STILL))
        cls.served.wait_for_frame(1)

    @classmethod
    def tearDownClass(cls):
        cls.served.stop()

    def test_teach(self):
        cases = [  # body, status, words of the reason
            ("[]", 400, "JSON object"),
            ('{"x":1,"y":2}', 400, "needs x, y and what"),
            ('{"x":-1,"y":2,"what":"colour"}', 400, "x must be a pixel"),
            ('{"x":1,"y":2.5,"what":"colour"}', 400, "y must be a pixel"),
            ('{"x":1,"y":2,"what":"shape"}', 400, "colour"),
            ('{"x":1,"y":2,"what":"template","path":"/etc/passwd"}', 400, 'not "path"'),
            ('{"x":1,"y":2,"what":"template","label":"../cup"}', 400, "label must be"),
            ('{"x":1,"y":2,"what":"template","label":""}', 400, "label must be"),
            ('{"x":1,"y":2,"what":"colour","label":"cup"}', 400, "only a template"),
            ('{"x":5000,"y":2,"what":"template"}', 422, "outside the frame (640×480"),
            ('{"x":2,"y":2,"what":"template"}', 422, "No red region at 2,2"),
            ('{"x":5000,"y":2,"what":"colour"}', 422, "outside the frame (640×480"),
        ]
        for body, status, words in cases:
            with self.subTest(body=body):
                got, _, answer = self.served.request("POST", "/teach", body=body)
                self.assertEqual(got, status, answer)
                self.assertIn(words, json.loads(answer)["error"])
        _, before = self.served.json("GET", "/settings")
        match = self.served.latest()["matches"][0]
        x, y = (int(round(v)) for v in match["centroid"])
        status, taught = self.served.json("POST", "/teach", {"x": x, "y": y, "what": "template"})
        self.assertEqual(status, 200, taught)
        self.assertIn('template "taught" of %d×%d pixels' % tuple(match["box"][2:]), taught["taught"])
        # Beside the run's own, which stays the first (the window's marks).
        self.assertEqual([(t["label"], t["source"]) for t in taught["templates"]],
                         [("", "sagomaBase.png"), ("taught", "taught")])
        self.assertEqual(taught["templates"][1]["width"], match["box"][2])
        self.assertEqual(taught["colour"], before["colour"])
        # Taught again under its label it is replaced; another label adds one.
        for label, labels in [("taught", ["", "taught"]), ("cup", ["", "taught", "cup"])]:
            status, again = self.served.json("POST", "/teach", {"x": x, "y": y, "what": "template", "label": label})
            self.assertEqual(status, 200, again)
            self.assertEqual([t["label"] for t in again["templates"]], labels)
        # Keeping only the taught ones: the matches are labelled with them.
        status, kept = self.served.json("PUT", "/settings", {"templates": [2, 1]})
        self.assertEqual([t["label"] for t in kept["templates"]], ["cup", "taught"])
        line = self.served.wait_for_frame(self.served.latest()["frame"] + 2)
        self.assertTrue(line["matches"])
        self.assertTrue(all(m.get("label") in ("cup", "taught") for m in line["matches"]), line["matches"])
        # The arrow's colour: a box that takes in the arrow's red, narrower
        # than the window's.
        status, taught = self.served.json("POST", "/teach", {"x": x, "y": y, "what": "colour"})
        self.assertEqual(status, 200, taught)
        self.assertIn("colour Y=", taught["taught"])
        self.assertNotEqual(taught["colour"], before["colour"])
        self.assertEqual(self.served.json("GET", "/settings")[1]["colour"], taught["colour"])


class Token(unittest.TestCase):
    TOKEN = "s3cret-7f"

    @classmethod
    def setUpClass(cls):
        cls.served = Served(SOURCE, token=cls.TOKEN)
        cls.served.wait_for_frame(1)

    @classmethod
    def tearDownClass(cls):
        cls.served.stop()

    def test_every_request_needs_the_token(self):
        t = self.TOKEN
        cases = [  # method, path, Authorization, status
            ("GET", "/", None, 401),
            ("GET", "/?token=" + t, None, 200),
            ("GET", "/?token=wrong", None, 401),
            ("GET", "/page.js", "Bearer " + t, 200),
            ("GET", "/snapshot.jpg", None, 401),
            ("GET", "/snapshot.jpg?token=" + t, None, 200),
            ("GET", "/latest.json", "Bearer " + t[:-1], 401),
            ("GET", "/latest.json", "Basic " + t, 401),
            ("GET", "/latest.json", "Bearer " + t, 200),
            ("GET", "/settings", None, 401),
            ("PUT", "/settings?token=" + t, None, 401),  # a change needs the header
            ("PUT", "/settings", "Bearer " + t, 200),
            ("POST", "/teach", None, 401),
            ("GET", "/nothing", None, 401),
        ]
        for method, path, authorization, status in cases:
            with self.subTest(method=method, path=path, authorization=authorization):
                headers = {"Authorization": authorization} if authorization else {}
                body = b"{}" if method == "PUT" else None
                got, _, data = self.served.request(method, path, body=body, headers=headers, auth=False)
                self.assertEqual(got, status, data)

    def test_websocket_needs_the_token_and_its_own_origin(self):
        port, t = self.served.port, self.TOKEN
        own = "http://127.0.0.1:%d" % port
        cases = [  # path, Origin, answer
            ("/lines", None, "401"),
            ("/lines?token=" + t, None, "101"),
            ("/lines?token=" + t, own, "101"),
            ("/lines?token=" + t, "http://elsewhere.example", "403"),
            ("/lines?token=" + t, own + "0", "403"),
        ]
        for path, origin, answer in cases:
            with self.subTest(path=path, origin=origin):
                s, head = websocket(port, path, origin=origin)
                s.close()
                self.assertIn(" %s " % answer, head.split("\r\n")[0])

    def test_changes_from_another_site_are_refused(self):
        status, _, data = self.served.request(
            "PUT", "/settings", body=json.dumps(NO_RED),
            headers={"Origin": "http://elsewhere.example"})
        self.assertEqual(status, 403, data)


class CommandLine(unittest.TestCase):
    def test_refusals(self):
        folder = tempfile.mkdtemp(prefix="quillo-serve-cli.")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        empty = os.path.join(folder, "empty-token")
        open(empty, "w").close()
        cases = [  # arguments, status, words of the one line
            (["--serve", "0.0.0.0:8080"], 2, "reachable from other machines: give a --token"),
            (["--serve", "10.1.2.3:0"], 2, "give a --token"),
            (["--serve", "[::1]:8080"], 2, "'[::1]:8080' is not [HOST:]PORT with an IPv4 HOST"),
            (["--serve", "camera:8080"], 2, "is not [HOST:]PORT"),
            (["--serve", "70000"], 2, "is not [HOST:]PORT"),
            (["--serve", "0", "--stream-fps", "0"], 2, "--stream-fps"),
            (["--serve", "0", "--stream-quality", "101"], 2, "--stream-quality"),
            (["--token", "x"], 2, "--token goes with --serve"),
            (["--stream-fps", "5"], 2, "--stream-fps goes with --serve"),
            (["--serve", "0", "--cut-template", "out.png"], 2, "cannot go with"),
            (["--serve", "0", "--token", "x", "--token-file", empty], 2, "cannot go with"),
            (["--serve", "0", "--token-file", empty], 2, "empty"),
            (["--serve", "0", "--token-file", os.path.join(folder, "none")], 1, "cannot read the token"),
        ]
        for args, status, words in cases:
            with self.subTest(args=args):
                done = subprocess.run([TOOL, *args, CLIP], capture_output=True, text=True, env=ENV,
                                      timeout=HANG)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                self.assertIn(words, done.stderr)
                self.assertEqual(done.stdout, "")

    def test_quiet_still_says_a_chosen_port(self):
        served = Served(SOURCE, "--quiet")
        try:
            self.assertEqual(served.request("GET", "/settings")[0], 200)
        finally:
            served.stop()

    def test_port_in_use(self):
        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        self.addCleanup(taken.close)
        done = subprocess.run([TOOL, "--serve", str(taken.getsockname()[1]), CLIP], capture_output=True,
                              text=True, env=ENV, timeout=HANG)
        self.assertEqual(done.returncode, 1)
        self.assertIn("cannot serve on 127.0.0.1:%d" % taken.getsockname()[1], done.stderr)

    def test_any_address_with_a_token_file(self):
        folder = tempfile.mkdtemp(prefix="quillo-serve-cli.")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        token = os.path.join(folder, "token")
        with open(token, "w") as f:
            f.write("from-a-file\n")
        served = Served(SOURCE, "--token-file", token, listen="0.0.0.0:0")
        served.token = "from-a-file"
        try:
            self.assertEqual(served.request("GET", "/settings")[0], 200)
            self.assertEqual(served.request("GET", "/settings", auth=False)[0], 401)
        finally:
            served.stop()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:], verbosity=2)
