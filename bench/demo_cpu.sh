#!/usr/bin/env bash
# The whole program's CPU cost while it plays the demo clip: starts it under
# Xvfb with the clip as its only camera, takes the camera and the key note,
# lets it play, and prints the CPU time it used as a share of one core.
#   bench/demo_cpu.sh [SECONDS] [BUILD_DIR]      (20 s, build/default)
# QUILLO and DEMO_CLIP override the program and the clip.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
build=${2:-build/default}
program=${QUILLO:-$build/bin/quillo}
clip=${DEMO_CLIP:-$build/share/quillo/quillo-demo.mkv}
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "demo_cpu: needs $tool (scripts/install-deps test)" >&2; exit 1; }
done
for f in "$program" "$clip"; do
  [ -e "$f" ] || { echo "demo_cpu: $f is missing; build first" >&2; exit 1; }
done

work=$(mktemp -d)
xvfb_pid= program_pid=
cleanup() {
  set +e
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "demo_cpu: $*" >&2
  exit 1
}
. scripts/lib/x11.sh
accept() { # TITLE: presses Enter in that window
  poll 20 has_window "$1" || fail "no window '$1': $(cat "$work/program.log")"
  press "$(visible_window "$1")" Return
}
# user + system time of a process in clock ticks
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

start_xvfb

QUILLO_CAMERA_FILES=$clip "$program" >"$work/program.log" 2>&1 &
program_pid=$!
accept 'Select camera'
accept 'Information'
poll 20 has_window 'Quillo demo' || fail "the main window did not come"
sleep 2  # past start-up

hz=$(getconf CLK_TCK)
p0=$(cpu_ticks "$program_pid") x0=$(cpu_ticks "$xvfb_pid") t0=$(date +%s.%N)
sleep "$seconds"
p1=$(cpu_ticks "$program_pid") x1=$(cpu_ticks "$xvfb_pid") t1=$(date +%s.%N)
kill -0 "$program_pid" 2>/dev/null || { echo "demo_cpu: the program ended" >&2; exit 1; }

awk -v p="$((p1 - p0))" -v x="$((x1 - x0))" -v hz="$hz" -v t0="$t0" -v t1="$t1" 'BEGIN {
  wall = t1 - t0
  printf "quillo: %.1f%% of a core over %.1f s (X server: %.1f%%)\n", 100 * p / hz / wall, wall, 100 * x / hz / wall
}'
