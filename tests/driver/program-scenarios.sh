# Scenarios of the real program with vivid's webcam, inside the driver
# guest. e2e.sh runs them with its own helpers when E2E_SCENARIOS names this
# file; program.job picks them.

readonly CAMERA=/dev/video0
readonly CAMERA_NAME=vivid

# vivid's 75 % colour bars, as the panel shows them: white, yellow, cyan,
# green, magenta, red, blue, black (R,G,B).
readonly BARS='191,191,191 191,191,0 0,191,191 0,191,0 191,0,191 191,0,0 0,0,191 0,0,0'

# bar_colours PICTURE Y LEFT WIDTH: R,G,B at the middle of each of the eight
# bars of a picture LEFT..LEFT+WIDTH wide, at row Y.
bar_colours() {
  local i x format=
  for i in 0 1 2 3 4 5 6 7; do
    x=$(($3 + $4 * (2 * i + 1) / 16))
    format+="%[fx:int(255*p{$x,$2}.r+0.5)],%[fx:int(255*p{$x,$2}.g+0.5)],%[fx:int(255*p{$x,$2}.b+0.5)] "
  done
  convert "$1" -format "${format% }" info:
}

# bars_within PICTURE Y LEFT WIDTH LEVELS: each bar within LEVELS of vivid's.
bars_within() {
  local seen
  seen=$(bar_colours "$1" "$2" "$3" "$4") || return 1
  awk -v seen="$seen" -v want="$BARS" -v levels="$5" 'BEGIN {
    n = split(seen, s, " "); split(want, w, " ")
    if (n != 8) exit 1
    for (i = 1; i <= 8; i++) {
      split(s[i], a, ","); split(w[i], b, ",")
      for (c = 1; c <= 3; c++) { d = a[c] - b[c]; if (d > levels || -d > levels) exit 1 }
    }
  }' || { note "bars seen: $seen"; return 1; }
}

# The panel shows vivid's picture 1:1, below its text lines and the middle line.
full_bars_shown() { # WINDOW
  panel_shot "$1" "$work/panel.png" && bars_within "$work/panel.png" 360 0 640 6
}

# Starts the program on vivid; id: its main window, showing the bars.
start_with_vivid() {
  start_with_camera "$CAMERA_NAME" ""
  id=$(wait_window "$MAIN_TITLE")
  poll 20 full_bars_shown "$id" || {
    keep "$work/panel.png" "$scenario-panel.png"
    fail "no colour bars in the panel"
  }
}

driver_format() { v4l2-ctl -d "$CAMERA" --get-fmt-video; }
driver_control() { v4l2-ctl -d "$CAMERA" --get-ctrl "$1" | sed 's/.*: //'; }

scenario_driver_live() {
  local id
  start_with_vivid
  keep "$work/panel.png" driver_live-panel.png
  driver_format | grep -q "Width/Height *: 640/480" || fail "the driver is not at 640x480: $(driver_format)"
  v4l2-ctl -d "$CAMERA" --get-parm | grep -q "Frames per second: 25.000" ||
    fail "the driver is not at 25 fps: $(v4l2-ctl -d "$CAMERA" --get-parm)"
  # The picture moves on: vivid's counters in its text lines change.
  convert "$work/panel.png" -crop 640x40+0+0 "$work/text-first.png"
  text_moved_on() {
    panel_shot "$id" "$work/panel.png" && convert "$work/panel.png" -crop 640x40+0+0 "$work/text.png" &&
      other_picture "$work/text.png" "$work/text-first.png"
  }
  poll 10 text_moved_on || fail "the video does not move on"
  press "$id" Escape
  expect_exit 3 0
}

# 320x180 is 16:9: in the 4:3 panel it fills the width, 360 rows high,
# with 60 empty rows above and below; vivid's text covers the upper part.
letterboxed_bars_shown() { # WINDOW
  panel_shot "$1" "$work/panel.png" && bars_within "$work/panel.png" 400 0 640 8 &&
    [ "$(convert "$work/panel.png" -crop 640x50+0+0 -format '%[fx:standard_deviation]' info:)" = 0 ] &&
    [ "$(convert "$work/panel.png" -crop 640x50+0+430 -format '%[fx:standard_deviation]' info:)" = 0 ]
}

scenario_driver_format() {
  local id page
  start_with_vivid
  xdotool mousemove --window "$id" 92 24 click 1  # "Video settings"
  page=$(wait_window 'Video format')
  xdotool windowfocus --sync "$page"
  # The size list has the focus; the pixel format list is before it.
  xdotool key shift+Tab
  xdotool type --delay 50 NV12
  xdotool key Tab
  xdotool type --delay 50 320x180
  import -window "$page" "$work/page.png" && keep "$work/page.png" driver_format-page.png
  xdotool key Return
  poll 5 eval '! has_window "Video format"' || fail "the video format page stays"
  close_camera_page
  nv12_at_320x180() {
    driver_format | grep -q "Width/Height *: 320/180" && driver_format | grep -q "Pixel Format *: 'NV12'"
  }
  poll 20 nv12_at_320x180 || fail "the driver has: $(driver_format)"
  poll 20 letterboxed_bars_shown "$id" || {
    keep "$work/panel.png" driver_format-panel.png
    fail "no letterboxed 320x180 video"
  }
  keep "$work/panel.png" driver_format-panel.png
  press "$id" Escape
  expect_exit 3 0
}

# open_controls_page WINDOW: through the video format page, kept as it is;
# page: the controls page.
open_controls_page() {
  xdotool mousemove --window "$1" 92 24 click 1  # "Video settings"
  page=$(wait_window 'Video format')
  press "$page" Return
  page=$(wait_window 'Camera controls')
  xdotool windowfocus --sync "$page"
}

close_controls_page() {
  press "$page" Return
  poll 5 eval '! has_window "Camera controls"' || fail "the camera page stays"
}

# Places on the controls page as it lays out vivid's controls (see the
# page picture this scenario keeps).
readonly BRIGHTNESS_HANDLE='293 68' AUTOGAIN_BOX='222 194' FLIP_BOX='222 236'
readonly RESTORE_BUTTON='67 496'

# Changes on the controls page reach the driver and show in the video;
# Restore defaults undoes them.
scenario_driver_controls() {
  local id page
  start_with_vivid
  open_controls_page "$id"
  import -window "$page" "$work/page.png" && keep "$work/page.png" driver_controls-page.png
  # shellcheck disable=SC2086
  xdotool mousemove --window "$page" $BRIGHTNESS_HANDLE click 1 key End
  # shellcheck disable=SC2086
  xdotool mousemove --window "$page" $AUTOGAIN_BOX click 1
  # shellcheck disable=SC2086
  xdotool mousemove --window "$page" $FLIP_BOX click 1
  poll 5 eval '[ "$(driver_control brightness)" = 255 ]' ||
    fail "brightness at the driver: $(driver_control brightness)"
  poll 5 eval '[ "$(driver_control gain_automatic)" = 0 ] && [ "$(driver_control horizontal_flip)" = 1 ]' ||
    fail "at the driver: gain_automatic $(driver_control gain_automatic), horizontal_flip $(driver_control horizontal_flip)"
  v4l2-ctl -d "$CAMERA" -l | grep -E '^ *gain ' | grep -q inactive && fail "gain stays inactive"
  import -window "$page" "$work/page.png" && keep "$work/page.png" driver_controls-page-changed.png
  close_controls_page

  # Flipped, the black bar is at the left; brightness lifts it.
  flipped_and_bright() {
    panel_shot "$id" "$work/panel.png" &&
      bar_colours "$work/panel.png" 360 0 640 |
      awk '{ split($1, left, ","); split($8, right, ","); exit !(left[1] > 60 && left[1] < 150 && right[1] > 200) }'
  }
  poll 20 flipped_and_bright || {
    keep "$work/panel.png" driver_controls-panel.png
    fail "the video does not show the changes: $(bar_colours "$work/panel.png" 360 0 640)"
  }
  keep "$work/panel.png" driver_controls-panel.png

  open_controls_page "$id"
  # shellcheck disable=SC2086
  xdotool mousemove --window "$page" $RESTORE_BUTTON click 1
  poll 5 eval '[ "$(driver_control brightness)" = 128 ] && [ "$(driver_control gain_automatic)" = 1 ] && [ "$(driver_control horizontal_flip)" = 0 ]' ||
    fail "after Restore defaults the driver has brightness $(driver_control brightness), gain_automatic $(driver_control gain_automatic), horizontal_flip $(driver_control horizontal_flip)"
  close_controls_page
  poll 20 full_bars_shown "$id" || fail "the video does not return to the plain bars"
  press "$id" Escape
  expect_exit 3 0
}

# ESC while the program waits for an unplugged camera to come back (its
# node hidden, as vivid keeps it) ends the program at once.
scenario_driver_unplug_esc() {
  local id
  start_with_vivid
  mv "$CAMERA" /dev/quillo-hidden
  v4l2-ctl -d /dev/quillo-hidden -c disconnect=1
  press "$id" Escape
  expect_exit 2 0
  mv /dev/quillo-hidden "$CAMERA"
}
