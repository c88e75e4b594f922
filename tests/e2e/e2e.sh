#!/usr/bin/env bash
# End-to-end scenarios of the real program under Xvfb, driven with xdotool.
#   e2e.sh SCENARIO
#   e2e.sh --list       the scenarios, one a line
# Environment: QUILLO (the program, its template beside it), PROCESS_IMAGE,
# COMPARE_IMAGES, SHOW_MESSAGE_BOX, TEMPLATE_NAME (the template's file name),
# DEMO_STILL, DEMO_CLIP, ARTIFACTS (a folder for screenshots), and for the
# install scenario CMAKE_COMMAND and BUILD_DIR.
# A scenario is a function scenario_NAME; CMake makes one test of each.
set -euo pipefail

readonly MAIN_TITLE='Quillo demo'
readonly SELECTION_TITLE='Select camera'
readonly PANEL='640x480+0+49'  # the video panel inside the window at design size

work=$(mktemp -d)
xvfb_pid=
program_pid=
reference_pid=
cleanup() {
  set +e  # a program that already ended must not stop the rest
  if [ -n "$program_pid" ]; then kill "$program_pid" 2>/dev/null; fi
  if [ -n "$reference_pid" ]; then kill "$reference_pid" 2>/dev/null; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; fi
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 143" TERM INT HUP

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
note() { echo "-- $*" >&2; }

. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/x11.sh"

# start_program CAMERA_FILES [EXECUTABLE [ARGUMENT...]]
start_program() {
  local files=$1 program=${2:-$QUILLO}
  shift $(($# < 2 ? $# : 2))
  QUILLO_CAMERA_FILES=$files "$program" "$@" >"$work/program.log" 2>&1 &
  program_pid=$!
}

program_running() { kill -0 "$program_pid" 2>/dev/null; }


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


# reference_box KIND TEXT NAME: a picture of the program's message box of
# that kind with that text, shown alone on this screen; taken before the
# program starts, so no window of its covers it.
reference_box() {
  "$SHOW_MESSAGE_BOX" "$1" "$2" >"$work/reference.log" 2>&1 &
  reference_pid=$!
  local id
  id=$(poll_window_of "$reference_pid" 10) || fail "reference box did not show"
  xdotool windowfocus --sync "$id"
  import -window "$id" "$work/reference-$3.png"
  kill "$reference_pid" 2>/dev/null || true
  wait "$reference_pid" 2>/dev/null || true
  reference_pid=
  poll 5 eval '[ -z "$(xdotool search --onlyvisible --name . 2>/dev/null)" ]' ||
    fail "reference box did not go"
}

# poll_window_of PID SECONDS: the id of a visible window of that process.
poll_window_of() {
  local deadline=$((SECONDS + $2)) id
  while [ "$SECONDS" -lt "$deadline" ]; do
    id=$(xdotool search --onlyvisible --pid "$1" --name . 2>/dev/null | head -n1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# same_box WINDOW REFERENCE: the window looks exactly like the reference.
same_box() {
  import -window "$1" "$work/box.png" && same_picture "$work/box.png" "$2"
}

# expect_box TITLE NAME: waits for the program's box, which must look
# exactly like the reference box NAME; prints its id.
expect_box() {
  local id reference="$work/reference-$2.png"
  id=$(wait_window "$1")
  xdotool windowfocus --sync "$id"
  poll 5 same_box "$id" "$reference" || {
    keep "$work/box.png" "$scenario-$2-box.png"
    keep "$reference" "$scenario-$2-reference.png"
    fail "box '$1' is not the reference box $2"
  }
  centred "$id" || fail "box '$1' is not centred on the screen"
  echo "$id"
}

# centred WINDOW: on the screen's middle, to the pixel that halving an odd
# size leaves (Xvfb has no window manager, so no frame either).
centred() {
  local X Y WIDTH HEIGHT SCREEN WINDOW sw sh dx dy
  eval "$(xdotool getwindowgeometry --shell "$1")"
  read -r sw sh < <(xdotool getdisplaygeometry)
  dx=$((X + WIDTH / 2 - sw / 2))
  dy=$((Y + HEIGHT / 2 - sh / 2))
  ((dx <= 1 && dx >= -1 && dy <= 1 && dy >= -1)) ||
    { note "box middle off the screen's by $dx, $dy"; return 1; }
}

# Fails unless the program's only visible window is the one with this title.
only_window() {
  local id names
  names=$(for id in $(xdotool search --onlyvisible --name . 2>/dev/null); do
    xdotool getwindowname "$id"
  done | sort -u)
  [ "$names" = "$1" ] || fail "windows shown: $(echo $names)"
}

# Video panel of the main window as a PNG.
panel_shot() { # WINDOW OUT
  import -window "$1" "$work/window.png" 2>/dev/null &&
    convert "$work/window.png" -crop "$PANEL" +repage "$2"
}

# The pixel checks answer with their status: 0 yes, 1 no, 2 cannot tell
# (unreadable, or pictures of other sizes), which must not count as "no".
check_pictures() { "$COMPARE_IMAGES" "$@" >/dev/null; }
same_picture() { check_pictures equal "$1" "$2"; }
other_picture() { # A B: readable, the same size, and not the same
  local status=0
  check_pictures equal "$1" "$2" || status=$?
  [ "$status" = 1 ]
}
has_marks() { check_pictures green "$1"; }
# Mean difference under 1.5 % of full scale: the same picture through
# another scaler gives about 0.6 %; the full-size result, or the small
# picture unprocessed, give 3.4 % and more.
close_enough() { # A B
  note "mean difference $("$COMPARE_IMAGES" close "$1" "$2" 0.015 || true)"
  check_pictures close "$1" "$2" 0.015
}

panel_equals() { # WINDOW EXPECTED
  panel_shot "$1" "$work/panel.png" && same_picture "$work/panel.png" "$2"
}

# marked_panel WINDOW OUT: the panel, saved to OUT, shows marked shapes.
marked_panel() {
  panel_shot "$1" "$2" && has_marks "$2"
}

# moved_on WINDOW FIRST: the panel is marked and no longer shows FIRST.
moved_on() {
  marked_panel "$1" "$work/later.png" && other_picture "$work/later.png" "$2"
}

# small_frames_shown WINDOW FULL SMALL: the panel is not the full-size
# picture FULL, and brought down to 320x240 it is close to SMALL.
small_frames_shown() {
  panel_shot "$1" "$work/panel.png" &&
    other_picture "$work/panel.png" "$2" &&
    convert "$work/panel.png" -resize 320x240 "$work/panel-small.png" &&
    close_enough "$work/panel-small.png" "$3"
}

keep() { # FILE NAME: kept for a look after the run
  mkdir -p "$ARTIFACTS"
  cp "$1" "$ARTIFACTS/$2"
}

# choose_camera FILE: picks the file camera by typing its name in the
# list, not by taking the first entry, which on a machine with a camera is
# that camera.
choose_camera() {
  local id
  id=$(wait_window "$SELECTION_TITLE")
  xdotool windowfocus --sync "$id"
  xdotool type "$(basename "$1")"
  xdotool key Return
}

# Camera chosen, key help closed: the main window with video running.
start_with_camera() { # CAMERA_FILE CAMERA_FILES [EXECUTABLE]
  [ -f "$work/reference-help.png" ] || reference_box information 'Keys: ESC - quit program' help
  start_program "$2" "${3:-}"
  choose_camera "$1"
  local id
  id=$(expect_box Information help)
  press "$id" Return
}

main_window_never_shown() {
  ! has_window "$MAIN_TITLE" || fail "the main window was shown"
}

expected_still() {
  "$PROCESS_IMAGE" "$DEMO_STILL" "$work/expected.png" || fail "process_image failed"
}

# On the video format page, picks a frame size by typing it into the size
# list, and confirms.
choose_video_format() { # WxH
  local id
  id=$(wait_window 'Video format')
  xdotool windowfocus --sync "$id"
  xdotool type --delay 50 "$1"
  xdotool key Return
  poll 5 eval '! has_window "Video format"' || fail "the video format page stays"
}

close_camera_page() {
  local id
  id=$(wait_window 'Camera controls')
  press "$id" Return
  poll 5 eval '! has_window "Camera controls"' || fail "the camera page stays"
}

# --- scenarios ---------------------------------------------------------------

scenario_still_image() {
  expected_still
  start_with_camera "$DEMO_STILL" "$DEMO_STILL"
  local id
  id=$(wait_window "$MAIN_TITLE")
  poll 20 panel_equals "$id" "$work/expected.png" || {
    keep "$work/panel.png" still_image-panel.png
    fail "panel differs from the processed still in $("$COMPARE_IMAGES" equal "$work/panel.png" "$work/expected.png") pixels"
  }
  keep "$work/window.png" still_image-window.png
  press "$id" Escape
  expect_exit 3 0
}

scenario_no_camera() {
  # No camera whatever the machine has: its devices are kept out of the list.
  export QUILLO_CAMERA_DEVICES=
  reference_box error 'No camera present!!' no-camera
  start_program ""
  local id
  id=$(expect_box Error no-camera)
  only_window Error
  import -window "$id" "$work/box.png" && keep "$work/box.png" no_camera-box.png
  press "$id" Return
  expect_exit 5 0
}

scenario_esc_on_key_help() {
  reference_box information 'Keys: ESC - quit program' help
  # The program takes no arguments, not even Qt's own options.
  start_program "$DEMO_STILL" "$QUILLO" -qwindowtitle Intruder -reverse -geometry 50x50+0+0
  choose_camera "$DEMO_STILL"
  local box
  box=$(expect_box Information help)
  main_window_never_shown
  press "$box" Escape
  local id
  id=$(wait_window "$MAIN_TITLE")
  program_running || fail "program ended"
  press "$id" Escape
  expect_exit 3 0
}

# The window system destroys the window (as a window manager may for a
# client that does not answer): the program ends as if it were closed.
scenario_window_destroyed() {
  start_with_camera "$DEMO_STILL" "$DEMO_STILL"
  local id
  id=$(wait_window "$MAIN_TITLE")
  xdotool windowclose "$id"
  expect_exit 5 0
}

# Without a display the program says so plainly and ends with status 1.
scenario_no_display() {
  local display
  for display in '' ':65000'; do
    DISPLAY=$display start_program "$DEMO_STILL"
    # Generous: an emulated machine loads the libraries slowly.
    expect_exit 60 1
    grep -q "cannot open the display" "$work/program.log" ||
      fail "DISPLAY='$display': no plain message: $(cat "$work/program.log")"
    if [ -n "$display" ]; then
      grep -qF "$display" "$work/program.log" || fail "the message does not name $display"
    fi
  done
}

scenario_template_missing() {
  mkdir "$work/bare"
  cp "$QUILLO" "$work/bare/quillo"
  # What the template loader says there, through the still tool beside it.
  cp "$PROCESS_IMAGE" "$work/bare/process_image"
  local message
  message=$("$work/bare/process_image" "$DEMO_STILL" "$work/out.png" 2>&1 >/dev/null) &&
    fail "process_image found a template"
  message=${message#process_image: }
  grep -qF "$work/bare/$TEMPLATE_NAME" <<<"$message" || fail "message without the path: $message"

  reference_box error "$message" template
  start_with_camera "$DEMO_STILL" "$DEMO_STILL" "$work/bare/quillo"
  local id
  id=$(expect_box Error template)
  main_window_never_shown
  import -window "$id" "$work/box.png" && keep "$work/box.png" template_missing-box.png
  press "$id" Return
  expect_exit 5 1
}

scenario_settings() {
  expected_still
  start_with_camera "$DEMO_STILL" "$DEMO_STILL"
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
  poll 20 small_frames_shown "$id" "$work/expected.png" "$work/small-expected.png" || {
    keep "$work/panel.png" settings-panel.png
    fail "no scaled-up 320x240 video after the settings"
  }
  keep "$work/window.png" settings-window.png
  press "$id" Escape
  expect_exit 3 0
}

scenario_demo_clip() {
  start_with_camera "$DEMO_CLIP" "$DEMO_CLIP"
  local id
  id=$(wait_window "$MAIN_TITLE")
  poll 20 marked_panel "$id" "$work/first.png" || fail "no marked video"
  poll 10 moved_on "$id" "$work/first.png" || fail "the video does not move"
  keep "$work/later.png" demo_clip-panel.png
  press "$id" Escape
  expect_exit 3 0
}

# Installed into a fresh prefix, the launcher on the PATH starts the program
# beside its template, with the demo clip offered as a camera.
scenario_installed() {
  local prefix="$work/prefix"
  "$CMAKE_COMMAND" --install "$BUILD_DIR" --prefix "$prefix" >"$work/install.log" ||
    fail "install failed: $(cat "$work/install.log")"
  local f
  for f in bin/quillo lib/quillo/quillo "lib/quillo/$TEMPLATE_NAME" \
    bin/quillo-detect lib/quillo/quillo-detect share/quillo/quillo-detect.schema.json \
    share/quillo/quillo-demo.mkv share/applications/quillo.desktop \
    share/icons/hicolor/48x48/apps/quillo.png share/icons/hicolor/256x256/apps/quillo.png; do
    [ -e "$prefix/$f" ] || fail "not installed: $f"
  done
  ! readelf -S "$prefix/lib/quillo/quillo" | grep -q '\.debug_' ||
    fail "the installed program keeps its debugging information"
  # The companion finds the template beside it through its launcher.
  "$prefix/bin/quillo-detect" "$prefix/share/quillo/quillo-demo.mkv" | head -n 1 |
    grep -q '"matches":\[{"box"' || fail "the installed quillo-detect finds no match in the demo clip"
  grep -qx 'Exec=quillo' "$prefix/share/applications/quillo.desktop" || fail "desktop entry"
  grep -qx 'Icon=quillo' "$prefix/share/applications/quillo.desktop" || fail "desktop entry's icon"
  grep -qx 'StartupWMClass=quillo' "$prefix/share/applications/quillo.desktop" ||
    fail "desktop entry's window class"

  PATH="$prefix/bin:$PATH" start_with_camera quillo-demo.mkv "" quillo
  local id
  id=$(wait_window "$MAIN_TITLE")
  # Window lists find Quillo's desktop entry, and with it its name and icon.
  local class icon
  class=$(xprop -id "$id" WM_CLASS)
  [[ $class == *'= "quillo", "quillo"' ]] || fail "the window's class is not the desktop entry's: $class"
  icon=$(xprop -id "$id" _NET_WM_ICON)
  [[ $icon == *"Icon (48 x 48):"* ]] || fail "the window has no icon"
  poll 20 marked_panel "$id" "$work/panel.png" || fail "no marked demo video"
  press "$id" Escape
  expect_exit 3 0
}

# Scenarios kept elsewhere that use these helpers: the driver tests' own.
if [ -n "${E2E_SCENARIOS:-}" ]; then . "$E2E_SCENARIOS"; fi

scenarios() { compgen -A function scenario_ | sed 's/^scenario_//'; }

case "${1:-}" in
  --list) scenarios ;;
  *)
    if [ -z "${1:-}" ] || ! declare -F "scenario_$1" >/dev/null; then
      echo "usage: $0 --list | SCENARIO, one of: $(scenarios | tr '\n' ' ')" >&2
      exit 2
    fi
    scenario=$1
    start_xvfb
    note "Xvfb on $DISPLAY"
    "scenario_$1"
    note "$1 passed"
    ;;
esac
