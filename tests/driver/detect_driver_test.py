#!/usr/bin/python3
"""quillo-detect on vivid's webcam inside the test guest (camera.job):
frames at the driver's size with rising times, the format and controls it is
asked for, frames dropped rather than capture stalled, and a stream that
goes on after an unplug and a replug. Every line is checked against the
schema. Not run on the host: the host's cameras, if any, are not vivid."""
import fcntl
import json
import os
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "detect"))
import validate_lines  # noqa: E402

TOOL = os.environ["QUILLO_DETECT"]
CHECK = validate_lines.validator(os.environ["SCHEMA"])
CAMERA = "/dev/video0"
HANG = 120  # seconds; the emulated guest is slow, this is only a hang limit
F_SETPIPE_SZ = 1031


def shell(command):
    return subprocess.run(["bash", "-c", command], capture_output=True, text=True, timeout=HANG)


class Stream:
    """quillo-detect running on the camera, its lines read as they come."""

    def __init__(self, *args, pipe_size=None, env=None):
        self.process = subprocess.Popen([TOOL, *args, CAMERA], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env)
        if pipe_size:
            fcntl.fcntl(self.process.stdout.fileno(), F_SETPIPE_SZ, pipe_size)
        self.text = ""
        self.lines = []
        self.records = []
        self.ages = []

    def read(self, count):
        """Reads until count lines more have come (or the tool ended); each
        line's age by the monotonic clock when it was read is kept."""
        want = len(self.lines) + count
        while len(self.lines) < want:
            line = self.process.stdout.readline().decode()
            if not line:
                break
            read_at = time.monotonic()
            self.text += line
            self.take(json.loads(line))
            if "monotonic" in self.lines[-1] and "record" not in self.lines[-1]:
                self.ages.append(read_at - self.lines[-1]["monotonic"])
        return self.lines

    def take(self, value):
        """A frame's line goes to lines; a record to records, and lines
        keeps a mark of where it came."""
        if "record" in value:
            self.records.append((len(self.lines), value))
        else:
            self.lines.append(value)

    def end(self):
        self.process.send_signal(signal.SIGTERM)
        rest = self.process.stdout.read().decode()
        self.text += rest
        for line in rest.splitlines():
            self.take(json.loads(line))
        status = self.process.wait(timeout=HANG)
        errors = self.process.stderr.read().decode()
        self.process.stdout.close()
        self.process.stderr.close()
        return status, errors


class DetectDriverTest(unittest.TestCase):
    def valid(self, stream):
        self.assertEqual(validate_lines.faults(CHECK, stream.text, "stdout"), [])

    def test_fifty_frames_at_the_drivers_size_with_rising_times(self):
        env = dict(os.environ, QUILLO_DETECT_LATENCY="1")
        stream = Stream(env=env)
        lines = stream.read(50)
        status, errors = stream.end()
        print(errors, end="")  # the format taken and the latency figures, for the log
        self.assertEqual(status, 0, errors)
        self.assertGreaterEqual(len(lines), 50, errors)
        self.valid(stream)
        self.assertIn("640x480", errors)
        self.assertTrue(all((l["width"], l["height"]) == (640, 480) for l in lines))
        times = [l["time"] for l in lines]
        frames = [l["frame"] for l in lines]
        self.assertEqual(frames[0], 0)
        self.assertEqual(times[0], 0)
        self.assertTrue(all(a < b for a, b in zip(times, times[1:])), times)
        self.assertTrue(all(a < b for a, b in zip(frames, frames[1:])), frames)
        # The driver's count and time: the line's time is the buffer's,
        # counted from the first; a gap in the count is the driver's drop.
        sequences = [l["sequence"] for l in lines]
        self.assertTrue(all(a < b for a, b in zip(sequences, sequences[1:])), sequences)
        for line in lines:
            self.assertAlmostEqual(line["time"], line["monotonic"] - lines[0]["monotonic"], delta=2e-6)
        # A frame missing from the count is the driver's drop or ours.
        for a, b in zip(lines, lines[1:]):
            self.assertEqual(b["sequence"] - a["sequence"] - 1,
                             (b["driver_dropped"] - a["driver_dropped"]) + (b["frame"] - a["frame"] - 1), (a, b))
        # On the machine's monotonic clock, for the log: how old a line is
        # when it is read, by the driver's time of its frame.
        ages = sorted(stream.ages)
        print(f"line read after the driver's time of its frame: median {1000 * ages[len(ages) // 2]:.1f} ms, "
              f"max {1000 * ages[-1]:.1f} ms ({len(ages)} lines)")

    def test_the_nearest_size_is_taken_and_said(self):
        # vivid's webcam offers 640x480 and 1280x720, among others: 1000x700
        # is nearer the larger.
        stream = Stream("--size", "1000x700", "--rate", "30")
        lines = stream.read(3)
        status, errors = stream.end()
        self.assertEqual(status, 0, errors)
        self.valid(stream)
        self.assertIn("/dev/video0: 1280x720 at ", errors)
        self.assertEqual((lines[0]["width"], lines[0]["height"]), (1280, 720))

    def test_controls_are_set_by_name_and_refused_with_the_reason(self):
        stream = Stream("--quiet", "--control", "brightness=200", "--control", "horizontal_flip=true")
        stream.read(2)
        status, errors = stream.end()
        self.assertEqual((status, errors), (0, ""))
        values = shell(f"v4l2-ctl -d {CAMERA} -C brightness -C horizontal_flip").stdout
        self.assertIn("brightness: 200", values)
        self.assertIn("horizontal_flip: 1", values)
        shell(f"v4l2-ctl -d {CAMERA} -c brightness=128 -c horizontal_flip=0")
        for args, words in [
            (["--control", "no_such_thing=1"], "The camera has no control no_such_thing"),
            (["--control", "brightness=9999"], "--control brightness=9999: the camera takes 0 to 255"),
            (["--pixel-format", "ABCD"], "The camera does not deliver ABCD"),
        ]:
            with self.subTest(args=args):
                done = subprocess.run([TOOL, *args, CAMERA], capture_output=True, text=True, timeout=HANG)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(words, done.stderr)
                self.assertEqual(done.stdout, "")

    def test_quiet_leaves_only_our_own_line_about_a_busy_camera(self):
        # While another holds the camera, libv4l2 has its own say on the
        # format it could not set.
        holder = Stream("--quiet")
        holder.read(2)
        try:
            said = {}
            for quiet in [False, True]:
                done = subprocess.run([TOOL, *(["--quiet"] if quiet else []), CAMERA], capture_output=True,
                                      text=True, timeout=HANG)
                self.assertEqual(done.returncode, 1, done.stderr)
                said[quiet] = done.stderr
        finally:
            holder.end()
        print("a busy camera, without --quiet:", said[False], end="")
        ours = [line for line in said[False].splitlines() if line.startswith("quillo-detect: ")]
        self.assertEqual(len(ours), 1, said[False])
        self.assertEqual(said[True], ours[0] + "\n")

    def test_a_locked_camera_holds_the_gain_it_reached(self):
        # vivid's only automatic correction is its gain, which it moves as
        # time passes: held where it is once steady or at the limit.
        shell(f"v4l2-ctl -d {CAMERA} -c gain_automatic=1")
        stream = Stream("--lock-camera")
        lines = stream.read(3)
        status, errors = stream.end()
        print(errors, end="")  # what it held, for the log
        self.assertEqual(status, 0, errors)
        self.assertGreaterEqual(len(lines), 3, errors)
        self.valid(stream)
        held = re.search(r"held gain_automatic off, gain (\d+)", errors)
        self.assertTrue(held, errors)
        for _ in range(2):  # held, not moving on
            values = shell(f"v4l2-ctl -d {CAMERA} -C gain_automatic -C gain").stdout
            self.assertIn("gain_automatic: 0", values)
            self.assertIn(f"gain: {held.group(1)}\n", values)
            time.sleep(0.5)
        # A signal while it settles ends the run as ever, and nothing is
        # locked: vivid's gain never settles, so the lock would come only
        # after the five seconds' limit. The signal goes once the tool has
        # blocked it, to be read from its descriptor.
        shell(f"v4l2-ctl -d {CAMERA} -c gain_automatic=1")
        stream = Stream("--lock-camera")
        status_file = f"/proc/{stream.process.pid}/status"
        while stream.process.poll() is None:
            with open(status_file) as f:
                blocked = [l for l in f if l.startswith("SigBlk:")]
            if blocked and int(blocked[0].split()[1], 16) & (1 << (signal.SIGINT - 1)):
                break
            time.sleep(0.01)
        stream.process.send_signal(signal.SIGINT)
        status, errors = stream.end()
        self.assertEqual(status, 0, errors)
        self.assertIn("gain_automatic: 1", shell(f"v4l2-ctl -d {CAMERA} -C gain_automatic").stdout)
        # Locked already: nothing to do, said so.
        shell(f"v4l2-ctl -d {CAMERA} -c gain_automatic=0")
        stream = Stream("--lock-camera")
        stream.read(1)
        status, errors = stream.end()
        self.assertEqual(status, 0, errors)
        self.assertIn("nothing to lock", errors)
        shell(f"v4l2-ctl -d {CAMERA} -c gain_automatic=1")

    def test_a_slow_reader_costs_frames_not_capture(self):
        # A pipe of one page fills after a few dozen lines; then the tool
        # must drop frames, count them, and keep the times of the camera.
        stream = Stream("--quiet", pipe_size=4096)
        time.sleep(6)
        lines = stream.read(10)
        status, errors = stream.end()
        self.assertEqual(status, 0, errors)
        self.valid(stream)
        lines = stream.lines
        self.assertGreater(lines[-1]["dropped"], 0, "nothing dropped behind a reader that did not read")
        for i, line in enumerate(lines):
            # Frames missing before this one were counted by the time it came.
            self.assertLessEqual(line["frame"] - i, line["dropped"], line)
        # Ours are not the driver's: a gap in its count is told apart.
        for a, b in zip(lines, lines[1:]):
            self.assertEqual(b["sequence"] - a["sequence"] - 1,
                             (b["driver_dropped"] - a["driver_dropped"]) + (b["frame"] - a["frame"] - 1), (a, b))
        self.assertTrue(all(a["time"] < b["time"] for a, b in zip(lines, lines[1:])))

    def test_the_stream_goes_on_after_an_unplug_and_a_replug(self):
        stream = Stream()
        before = len(stream.read(5))
        self.assertEqual(before, 5)
        # vivid's disconnect fails the open handles but keeps the node:
        # hidden first, the camera is gone until a node comes back, under
        # another name, as a replugged camera may.
        self.assertEqual(shell(f"mv {CAMERA} /dev/quillo-hidden && "
                               "v4l2-ctl -d /dev/quillo-hidden -c disconnect=1").returncode, 0)
        time.sleep(1)
        self.assertEqual(shell("set -- $(stat -c '0x%t 0x%T' /dev/quillo-hidden) && "
                               "mknod /dev/video7 c $(($1)) $(($2)) && rm /dev/quillo-hidden").returncode, 0)
        try:
            after = stream.read(10)
            status, errors = stream.end()
        finally:
            shell(f"mv /dev/video7 {CAMERA}")
        self.assertEqual(status, 0, errors)
        self.valid(stream)
        self.assertGreaterEqual(len(after), before + 10, errors)
        frames = [l["frame"] for l in after]
        times = [l["time"] for l in after]
        self.assertTrue(all(a < b for a, b in zip(frames, frames[1:])), frames)
        self.assertTrue(all(a < b for a, b in zip(times, times[1:])), times)
        # Said on stderr and in the stream, where it happened: gone after
        # the frames before the unplug, back before the first after it.
        self.assertIn("/dev/video0: Camera disconnected", errors)
        self.assertIn("/dev/video0: The camera is back", errors)
        statuses = [(at, r["status"]) for at, r in stream.records if r["record"] == "status"]
        self.assertEqual([status for _, status in statuses], ["lost", "back"], stream.records)
        self.assertGreaterEqual(statuses[0][0], before)
        self.assertEqual(statuses[0][0], statuses[1][0], "frames between a camera's loss and its return")
        lost, back = (r for _, r in stream.records if r["record"] == "status")
        # When we saw it, on the frames' clock (a driver may stamp a frame
        # ahead of its delivery, as vivid does, so no order with frames).
        self.assertLessEqual(lost["time"], back["time"])
        self.assertLessEqual(lost["monotonic"], back["monotonic"])
        # Its count starts again after the replug, and is no drop.
        self.assertEqual(after[statuses[1][0]]["sequence"], 0)
        self.assertEqual(after[statuses[1][0]]["driver_dropped"], after[statuses[1][0] - 1]["driver_dropped"])
        summary = stream.records[-1][1]
        self.assertEqual((summary["record"], summary["end"], summary["frames"]), ("summary", "end", len(after)))


if __name__ == "__main__":
    unittest.main(verbosity=2)
