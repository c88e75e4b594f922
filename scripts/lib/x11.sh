# The X session of the scripts that drive the real program: the end-to-end
# tests, the README's screenshot and the CPU benchmarks. Sourced; the
# script defines fail MESSAGE first and has a scratch folder in $work.

# poll SECONDS COMMAND...: runs the command until it succeeds, at most
# that long.
poll() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# start_xvfb [WIDTHxHEIGHT]: an X server on a free display (1280x1024 by
# default), which Qt then goes to whatever session the script runs in; its
# process is xvfb_pid.
start_xvfb() {
  # Xvfb picks a free display and writes its number once it takes clients.
  exec 3>"$work/display"
  # -noreset: the server must not restart when its only client goes for a
  # moment (a reference box before the program starts).
  Xvfb -displayfd 3 -screen 0 "${1:-1280x1024}x24" -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  poll 20 grep -q '^[0-9]' "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(head -n1 "$work/display")"
  export QT_QPA_PLATFORM=xcb
  unset WAYLAND_DISPLAY
}

# Window id of the visible top-level window with exactly this title.
visible_window() {
  xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1
}
has_window() { [ -n "$(visible_window "$1")" ]; }

# Focuses the window, as a window manager would on a click, and types.
press() {
  xdotool windowfocus --sync "$1"
  xdotool key --clearmodifiers "$2"
}
