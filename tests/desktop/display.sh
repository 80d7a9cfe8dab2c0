# Sourced by the window tests and the shell benchmark: starts a virtual X display with openbox
# (maximising needs a window manager), exports DISPLAY, and adds both processes to the caller's
# `pids` array for its cleanup. Usage: start_display LOG_DIR
start_display() {
  local logs=$1 display dfd
  # Xvfb picks a free display number itself and tells us on a pipe.
  exec {dfd}<> <(:)
  Xvfb -displayfd "$dfd" -screen 0 1600x1000x24 -nolisten tcp -noreset >"$logs/xvfb.log" 2>&1 &
  pids+=($!)
  if ! read -r -t 20 -u "$dfd" display; then
    echo "Xvfb did not start:" >&2
    cat "$logs/xvfb.log" >&2
    return 1
  fi
  export DISPLAY=":$display"
  openbox --sm-disable >"$logs/openbox.log" 2>&1 &
  pids+=($!)
  # openbox announces itself on the root window once it manages windows.
  for _ in $(seq 1 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.05
  done
  echo "openbox did not start" >&2
  return 1
}

# Stops every process in the caller's `pids` array (the display among them) and removes the
# folder given. Usage: trap 'stop_all "$work"' EXIT
stop_all() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$1"
}
