# Sourced by the scripts that run CamaraLumo against the stand-ins: a private
# work folder, a virtual display when there is none, the simulated control and
# camera, the runtime, and the clean-up that ends every process started here
# (also on Ctrl-C or failure). The caller sets `root` and `build` first.

work="$(mktemp -d)"
xvfb_pid="" control_pid="" runtime_pid="" camera_pid=""
stop_pid() {  # ends one process of ours, by its id
  local pid="$1"
  [ -n "$pid" ] || return 0
  kill -0 "$pid" 2>/dev/null || return 0
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
}
standins_cleanup() {
  # The runtime first, through the host's stop request, so that it ends its
  # bridge child itself; a signal only when it does not answer.
  if [ -n "$runtime_pid" ] && kill -0 "$runtime_pid" 2>/dev/null; then
    timeout 5 "$build/sim/host/host_client" stop >/dev/null 2>&1 || true
    for _ in $(seq 50); do kill -0 "$runtime_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  stop_pid "$runtime_pid"
  stop_pid "$control_pid"
  stop_pid "$camera_pid"
  stop_pid "$xvfb_pid"
  wait 2>/dev/null || true
  # STANDINS_KEEP=1 keeps the work folder (logs, frames, results) for a look.
  if [ -n "${STANDINS_KEEP:-}" ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}
trap standins_cleanup EXIT
# A signal ends the script through its EXIT trap (bash skips it on a bare TERM).
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# Everything meets in the work folder: the control's socket, the runtime's
# session files (where the host client finds it), its INI and its log.
export CNCSIM_SOCKET="$work/cnc.sock" XDG_RUNTIME_DIR="$work" LOCALAPPDATA="$work"
standins_name="${standins_name:-$(basename "$0" .sh)}"
macro() { "$build/sim/cnc/cnc_macro" "$@"; }
wait_for_text() {  # file, text, seconds
  for _ in $(seq $(($3 * 10))); do grep -qF "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "$standins_name: '$2' did not appear in $1" >&2
  return 1
}
wait_for_text_count() {  # file, text, how many times, seconds
  for _ in $(seq $(($4 * 10))); do
    [ "$(grep -cF "$2" "$1" 2>/dev/null || true)" -ge "$3" ] && return 0
    sleep 0.1
  done
  echo "$standins_name: '$2' did not appear $3 times in $1" >&2
  return 1
}

start_xvfb() {  # only when there is no display
  [ -z "${DISPLAY:-}" ] || return 0
  Xvfb -displayfd 3 -nolisten tcp -screen 0 800x600x24 3>"$work/display" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { echo "$standins_name: Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$(head -n1 "$work/display")"
}

start_control() {  # job file
  "$build/sim/cnc/CncServer" --job "$1" >"$work/control.out" 2>&1 &
  control_pid=$!
  wait_for_text "$work/control.out" "CncServer listo" 10
}

# The camera: 720x540 at 5 px/mm over a sheet with the given marks ("x,y,d;...",
# mm); it starts at the given place. Sets camera_port and control_port.
start_camera() {  # marks, camera x, camera y
  "$build/sim/camera/lcam_sim" --width 720 --height 540 --px-per-mm 5 --fps 15 --noise 3 \
    --marks "$1" --camera-x "$2" --camera-y "$3" \
    --http-port -1 --control-port 0 >"$work/camera.out" 2>"$work/camera.err" </dev/null &
  camera_pid=$!
  wait_for_text "$work/camera.out" "ready" 10
  camera_port="$(awk '/^tcp_port:/ {print $2}' "$work/camera.out")"
  control_port="$(awk '/^control_port:/ {print $2}' "$work/camera.out")"
}
camera() {  # one command to the camera's control port; prints its reply
  exec 4<>"/dev/tcp/127.0.0.1/$control_port"
  echo "$*" >&4
  local reply
  read -r reply <&4
  exec 4>&-
  echo "$reply"
}

# The INI sections of the camera started by start_camera, read over TCP.
tcp_camera_ini() {
  printf '%s\n' "[Configuracion_Camara]" "backend = leuze_tcp" "fallback_backends =" \
    "[Leuze_LCAM]" "ip = 127.0.0.1" "tcp_port = $camera_port"
}

# The runtime with its INI in the work folder, reading the variables every
# $1 seconds; waits until its variable thread runs.
start_runtime() {  # variable period (s)
  : >"$work/cnc.ini"
  cat >"$work/camera_config.ini" <<INI
[App]
tiempo_check_server_activo = 0.2
tiempo_check_variables_servidor = $1
bridge_timeout_s = 2
render_wait_s = 0.4
[CNC_Server]
tiempo_min_ejecucion = 0
ini = $work/cnc.ini
$(tcp_camera_ini)
[Ventana_Camara]
x = 40
y = 30
[Logging]
level = INFO
file = $work/monitor.log
INI
  "$build/runtime/CamaraLumo" --config "$work/camera_config.ini" >"$work/runtime.out" 2>&1 &
  runtime_pid=$!
  wait_for_text "$work/monitor.log" "Hilo de lectura de variable iniciado." 20
}

# Asks the runtime to stop as the host does; fails unless it ends with code 0.
stop_runtime() {
  "$build/sim/host/host_client" stop
  for _ in $(seq 100); do kill -0 "$runtime_pid" 2>/dev/null || break; sleep 0.1; done
  local status=0
  wait "$runtime_pid" || status=$?
  runtime_pid=""
  return "$status"
}
