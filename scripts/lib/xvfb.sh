# Sourced by the scripts that need a virtual display of their own.
# start_private_xvfb LOG: starts Xvfb on a free display number that it picks
# itself (-displayfd), sets xvfb_pid and exports DISPLAY; false when no display
# came within 20 s. Xvfb's messages go to LOG.
start_private_xvfb() {
  local log="$1" fifo number=""
  fifo="$(mktemp -u)"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$fifo" >>"$log" 2>&1 &
  xvfb_pid=$!
  read -r -t 20 number <"$fifo" || true
  rm -f "$fifo"
  [ -n "$number" ] || return 1
  export DISPLAY=":$number"
}
