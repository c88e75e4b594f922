"""A quillo-detect --serve run for the page's tests: started on a free
loopback port, playing a clip at its own rate, ended by SIGTERM.

Every request goes to 127.0.0.1, a bounded number of times, each with a
timeout."""
import base64
import http.client
import json
import os
import select
import signal
import socket
import struct
import subprocess
import tempfile
import time

TOOL = os.environ["QUILLO_DETECT"]
CLIP = os.environ["DEMO_CLIP"]
HANG = 60  # seconds: a generous limit, never a measure
ENV = dict(os.environ, QUILLO_CAMERA_DEVICES="")
LOOPS = 5  # the demo clip's ten seconds, six times: longer than any test


def long_clip(folder):
    """The demo clip played over and over, as one file."""
    path = os.path.join(folder, "long.mkv")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-stream_loop", str(LOOPS), "-i", CLIP,
                    "-c", "copy", path], check=True, timeout=HANG)
    return path


def steady_clip(folder, still):
    """A still picture for a minute, as a clip: a click lands where the
    arrow is."""
    path = os.path.join(folder, "steady.mkv")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-loop", "1", "-framerate", "25", "-i", still,
                    "-t", "60", "-c:v", "ffv1", "-pix_fmt", "bgr0", path], check=True, timeout=HANG)
    return path


class Served:
    """quillo-detect --realtime --serve 127.0.0.1:0 ARGS... SOURCE."""

    def __init__(self, source, *args, token=None, listen="127.0.0.1:0"):
        self.dir = tempfile.mkdtemp(prefix="quillo-serve-test.")
        self.stdout_path = os.path.join(self.dir, "lines.jsonl")
        self.token = token
        command = [TOOL, "--realtime", "--serve", listen, *args]
        if token:
            command += ["--token", token]
        with open(self.stdout_path, "wb") as out:
            self.process = subprocess.Popen(command + [source], stdout=out,
                                            stderr=subprocess.PIPE, env=ENV)
        self.port = self._port()

    def _port(self):
        line = b""
        deadline = time.monotonic() + HANG
        while b"\n" not in line:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.process.stderr], [], [], max(0, left))
            if not ready:
                raise AssertionError("quillo-detect did not say where it serves")
            chunk = os.read(self.process.stderr.fileno(), 1)
            if not chunk:
                raise AssertionError("quillo-detect ended: " + line.decode(errors="replace"))
            line += chunk
        text = line.decode()
        if "serving http://127.0.0.1:" not in text:
            raise AssertionError("unexpected first line: " + text)
        return int(text.rsplit(":", 1)[1].strip().rstrip("/"))

    def url(self, path="/"):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def request(self, method, path, body=None, headers=None, auth=True):
        """(status, headers, body bytes); the token as a Bearer header unless
        auth is False."""
        headers = dict(headers or {})
        if auth and self.token and "Authorization" not in headers:
            headers["Authorization"] = "Bearer " + self.token
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=HANG)
        try:
            conn.request(method, path, body=body, headers=headers)
            response = conn.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            conn.close()

    def json(self, method, path, body=None):
        status, _, data = self.request(method, path, body=json.dumps(body) if body is not None else None)
        return status, json.loads(data)

    def latest(self):
        status, headers, data = self.request("GET", "/latest.json")
        assert status == 200, (status, data)
        return json.loads(data)

    def wait_for_frame(self, index, limit=HANG):
        """The latest line once its frame is index or later."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            status, _, data = self.request("GET", "/latest.json")
            if status == 200:
                line = json.loads(data)
                if line["frame"] >= index:
                    return line
            time.sleep(0.05)
        raise AssertionError("no frame %d within %d s" % (index, limit))

    def lines(self):
        with open(self.stdout_path) as f:
            return [json.loads(line) for line in f if line.endswith("\n")]

    def lines_through(self, frame):
        """The stdout lines once frame's is written: the lines go out on a
        thread of their own, which may trail the page's."""
        deadline = time.monotonic() + HANG
        while True:
            lines = self.lines()
            if lines and lines[-1]["frame"] >= frame:
                return lines
            if time.monotonic() > deadline:
                raise AssertionError("no line of frame %d within %d s" % (frame, HANG))
            time.sleep(0.05)

    def stop(self):
        """Ends the run as SIGTERM does; it must end cleanly, status 0."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=HANG)
            said = self.process.stderr.read().decode(errors="replace")
        finally:
            self.process.stderr.close()
        if self.process.returncode != 0:
            raise AssertionError("quillo-detect ended with %d: %s" % (self.process.returncode, said))
        return self.process.returncode


def websocket(port, path="/lines", origin=None, host=None):
    """Opens a WebSocket; (socket, the response head as text)."""
    s = socket.create_connection(("127.0.0.1", port), timeout=HANG)
    key = base64.b64encode(os.urandom(16)).decode()
    head = ("GET %s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n" %
            (path, host or "127.0.0.1:%d" % port, key))
    if origin:
        head += "Origin: %s\r\n" % origin
    s.sendall((head + "\r\n").encode())
    response = b""
    while b"\r\n\r\n" not in response:
        chunk = s.recv(1)
        if not chunk:
            break
        response += chunk
    return s, response.decode(errors="replace")


def read_exact(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def websocket_message(s):
    """One text message from the server (unmasked frames); control frames
    are skipped."""
    while True:
        first, second = read_exact(s, 2)
        length = second & 0x7F
        if length == 126:
            length = struct.unpack(">H", read_exact(s, 2))[0]
        elif length == 127:
            length = struct.unpack(">Q", read_exact(s, 8))[0]
        payload = read_exact(s, length)
        if first & 0x0F == 0x1:
            return payload.decode()
        if first & 0x0F == 0x8:
            raise ConnectionError("closed by the server")


def jpeg_size(data):
    """(width, height) from a JPEG's frame header."""
    assert data[:2] == b"\xff\xd8", "not a JPEG"
    i = 2
    while i + 9 < len(data):
        marker, length = data[i + 1], struct.unpack(">H", data[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            height, width = struct.unpack(">HH", data[i + 5:i + 9])
            return width, height
        i += 2 + length
    raise AssertionError("no frame header")
