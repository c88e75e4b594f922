#!/usr/bin/env bash
# End-to-end scenarios of the real program under Xvfb, driven with xdotool.
#   e2e.sh SCENARIO
# Environment: QUILLO (the program, its template beside it), PROCESS_IMAGE,
# DEMO_STILL, DEMO_CLIP, ARTIFACTS (a folder for screenshots).
set -euo pipefail

readonly SKIP=77
readonly MAIN_TITLE='Quillo demo'
readonly PANEL='640x480+0+49'  # the video panel inside the window at design size

work=$(mktemp -d)
xvfb_pid=
program_pid=
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
note() { echo "-- $*" >&2; }

# Polls command until it succeeds, at most seconds.
poll() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

start_xvfb() {
  # Xvfb picks a free display and writes its number once it takes clients.
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  poll 20 grep -q '^[0-9]' "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(head -n1 "$work/display")"
  note "Xvfb on $DISPLAY"
}

# start_program CAMERA_FILES [EXECUTABLE]
start_program() {
  QUILLO_CAMERA_FILES=$1 "${2:-$QUILLO}" >"$work/program.log" 2>&1 &
  program_pid=$!
}

program_running() { kill -0 "$program_pid" 2>/dev/null; }

# Window id of the visible top-level window with exactly this title.
visible_window() {
  xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1
}
has_window() { [ -n "$(visible_window "$1")" ]; }

# wait_window TITLE [SECONDS]: prints its id; fails when the program ends
# or the window does not come.
wait_window() {
  local deadline=$((SECONDS + ${2:-20})) id
  while :; do
    id=$(visible_window "$1")
    [ -n "$id" ] && { echo "$id"; return 0; }
    program_running || fail "program ended before window '$1' came: $(cat "$work/program.log")"
    [ "$SECONDS" -lt "$deadline" ] || fail "no window '$1' within ${2:-20} s"
    sleep 0.1
  done
}

# expect_exit SECONDS STATUS: the program ends within seconds, with status.
expect_exit() {
  poll "$1" eval '! program_running' || fail "program still running after $1 s"
  local status=0
  wait "$program_pid" || status=$?
  program_pid=
  [ "$status" = "$2" ] || fail "exit status $status, not $2: $(cat "$work/program.log")"
}

# Keys go to the window that has the focus, as a user's would.
press() {
  xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1"
  xdotool key --clearmodifiers "$2"
}

# The text of a message box: Qt's message boxes copy it on Ctrl+C.
box_text() {
  press "$1" ctrl+c
  poll 5 eval 'xclip -o -selection clipboard >"$work/clip" 2>/dev/null && [ -s "$work/clip" ]' ||
    fail "message box gave no text"
  cat "$work/clip"
}

expect_box() { # TITLE TEXT
  local id text
  id=$(wait_window "$1")
  text=$(box_text "$id")
  grep -qF -- "$2" <<<"$text" || fail "box '$1' says: $text"
  echo "$id"
}

# Video panel of the main window as a PNG.
panel_shot() { # WINDOW OUT
  import -window "$1" "$work/window.png" 2>/dev/null &&
    convert "$work/window.png" -crop "$PANEL" +repage "$2"
}

differing_pixels() { # A B
  compare -metric AE "$1" "$2" null: 2>&1 || true
}

panel_equals() { # WINDOW EXPECTED
  panel_shot "$1" "$work/panel.png" && [ "$(differing_pixels "$work/panel.png" "$2")" = 0 ]
}

keep() { # FILE NAME: kept for a look after the run
  mkdir -p "$ARTIFACTS"
  cp "$1" "$ARTIFACTS/$2"
}

accept_camera() {
  local id
  id=$(wait_window "$SELECTION_TITLE")
  press "$id" Return
}

# Selection accepted, key help closed: the main window with video running.
start_with_camera() { # CAMERA_FILES [EXECUTABLE]
  start_program "$@"
  accept_camera
  local id
  id=$(expect_box Information 'Keys: ESC - quit program')
  press "$id" Return
}

main_window_never_shown() {
  ! has_window "$MAIN_TITLE" || fail "the main window was shown"
}

expected_still() {
  "$PROCESS_IMAGE" "$DEMO_STILL" "$work/expected.png" || fail "process_image failed"
}

# --- scenarios ---------------------------------------------------------------

scenario_still_image() {
  expected_still
  start_with_camera "$DEMO_STILL"
  local id
  id=$(wait_window "$MAIN_TITLE")
  poll 20 panel_equals "$id" "$work/expected.png" || {
    keep "$work/panel.png" still_image-panel.png
    fail "panel differs from the processed still in $(differing_pixels "$work/panel.png" "$work/expected.png") pixels"
  }
  keep "$work/window.png" still_image-window.png
  press "$id" Escape
  expect_exit 3 0
}

scenario_no_camera() {
  if compgen -G '/dev/video*' >/dev/null; then
    note "this machine has cameras"
    exit $SKIP
  fi
  start_program ""
  local id
  id=$(expect_box Error 'No camera present!!')
  main_window_never_shown
  import -window "$id" "$work/box.png" && keep "$work/box.png" no_camera-box.png
  press "$id" Return
  expect_exit 5 0
}

scenario_esc_on_key_help() {
  start_program "$DEMO_STILL"
  accept_camera
  local box
  box=$(expect_box Information 'Keys: ESC - quit program')
  main_window_never_shown
  press "$box" Escape
  local id
  id=$(wait_window "$MAIN_TITLE")
  program_running || fail "program ended"
  press "$id" Escape
  expect_exit 3 0
}

scenario_template_missing() {
  mkdir "$work/bare"
  cp "$QUILLO" "$work/bare/quillo"
  start_with_camera "$DEMO_STILL" "$work/bare/quillo"
  local id
  id=$(expect_box Error "$work/bare/sagomaBase.png")
  main_window_never_shown
  import -window "$id" "$work/box.png" && keep "$work/box.png" template_missing-box.png
  press "$id" Return
  expect_exit 5 1
}

scenario_settings() {
  expected_still
  start_with_camera "$DEMO_STILL"
  local id
  id=$(wait_window "$MAIN_TITLE")
  poll 20 panel_equals "$id" "$work/expected.png" || fail "no video before the settings"

  xdotool mousemove --window "$id" 92 24 click 1  # "Video settings"
  choose_video_format 320x240
  close_camera_page

  # New frames at 320x240, scaled up to fill the panel: the picture is no
  # longer the full-size one, and brought down to 320x240 it matches what
  # recognition makes of the smaller picture.
  convert "$DEMO_STILL" -resize 320x240 "$work/small.png"
  "$PROCESS_IMAGE" "$work/small.png" "$work/small-expected.png"
  small_frames_shown() {
    panel_shot "$id" "$work/panel.png" &&
      [ "$(differing_pixels "$work/panel.png" "$work/expected.png")" != 0 ] &&
      convert "$work/panel.png" -resize 320x240 "$work/panel-small.png" &&
      close_enough "$work/panel-small.png" "$work/small-expected.png"
  }
  poll 20 small_frames_shown || {
    keep "$work/panel.png" settings-panel.png
    fail "no scaled-up 320x240 video after the settings"
  }
  keep "$work/window.png" settings-window.png
  press "$id" Escape
  expect_exit 3 0
}

scenario_demo_clip() {
  start_with_camera "$DEMO_CLIP"
  local id
  id=$(wait_window "$MAIN_TITLE")
  marked_video() {
    panel_shot "$id" "$1" && [ "$(pure_green_pixels "$1")" -gt 0 ]
  }
  poll 20 marked_video "$work/first.png" || fail "no marked video"
  moved_on() {
    marked_video "$work/later.png" &&
      [ "$(differing_pixels "$work/first.png" "$work/later.png")" != 0 ]
  }
  poll 10 moved_on || fail "the video does not move"
  keep "$work/later.png" demo_clip-panel.png
  press "$id" Escape
  expect_exit 3 0
}

pure_green_pixels() {
  convert "$1" -fill black +opaque '#00ff00' -fill white -opaque '#00ff00' \
    -format '%[fx:int(mean*w*h+0.5)]' info:
}

# Mean absolute difference under 3 % of full scale: the same picture through
# a different scaler.
close_enough() {
  local d
  d=$(compare -metric MAE "$1" "$2" null: 2>&1 | sed 's/.*(\(.*\))/\1/')
  awk -v d="$d" 'BEGIN { exit !(d < 0.03) }'
}

case "${1:-}" in
  still_image | no_camera | esc_on_key_help | template_missing | settings | demo_clip)
    start_xvfb
    "scenario_$1"
    note "$1 passed"
    ;;
  *)
    echo "usage: $0 still_image|no_camera|esc_on_key_help|template_missing|settings|demo_clip" >&2
    exit 2
    ;;
esac
