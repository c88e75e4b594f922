#!/usr/bin/env python3
"""Receives quillo-detect's frames over UDP and prints where the arrows are.

    quillo-detect --udp 127.0.0.1:5005 /dev/video0 > /dev/null &
    examples/udp_listener.py 5005

Each datagram is one frame's JSON object (as one line of quillo-detect's
output). UDP is best effort: a datagram may be lost, and then that frame is
simply missing; the frame numbers show the gaps."""
import json
import socket
import sys


def describe(match):
    x, y = match["centroid"]
    direction = match["direction"]
    heading = "no direction" if direction is None else f"turned {direction:.0f}°"
    return f"at ({x:.0f}, {y:.0f}), {match['area']} px, {heading}"


def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 5005
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("0.0.0.0", port))
        last = None
        while True:
            data, _ = s.recvfrom(65536)
            try:
                frame = json.loads(data)
            except ValueError:
                continue  # not one of quillo-detect's datagrams
            if "record" in frame:  # a camera gone or back, a source's end
                print(f"{frame['record']}: {frame.get('message') or frame.get('end')}", flush=True)
                if frame["record"] == "status" and frame["status"] != "back":
                    last = None
                continue
            lost = 0 if last is None else frame["frame"] - last - 1
            last = frame["frame"]
            note = f" ({lost} frames missing)" if lost > 0 else ""
            matches = [describe(m) for m in frame["matches"]]
            print(f"frame {frame['frame']} at {frame['time']:.3f} s{note}: " +
                  ("; ".join(matches) if matches else "nothing"), flush=True)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
