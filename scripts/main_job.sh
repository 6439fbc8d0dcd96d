#!/usr/bin/env bash
# The main job on the stand-ins, the whole cycle: the simulated CNC control with
# a sample job (four marks) in its window title, the simulated network camera
# looking at a sheet printed with the job's marks, CamaraLumo against both, and
# the machine's macros: open the camera (2015), for each mark move the camera
# near it and ask for its offset (2017), read the job's marks (2020), load and
# start the job (2021), close the camera. Prints each measured offset beside
# the true one, the eight mark variables, the stamped header and the control's
# call log, then stops everything.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

BUILD_DIR="$build" bash "$root/scripts/build.sh" --target CamaraLumo CncServer CncBridgeX86 \
  cncapi64 cnc_macro host_client lcam_sim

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
cleanup() {
  stop_pid "$runtime_pid"
  stop_pid "$control_pid"
  stop_pid "$camera_pid"
  stop_pid "$xvfb_pid"
  rm -rf "$work"
}
trap cleanup EXIT

# Everything meets in the job's folder: the control's socket, the runtime's
# session files (where the host client finds it), its INI and its log.
export CNCSIM_SOCKET="$work/cnc.sock" XDG_RUNTIME_DIR="$work" LOCALAPPDATA="$work"
macro() { "$build/sim/cnc/cnc_macro" "$@"; }
wait_for_text() {  # file, text, seconds
  for _ in $(seq $(($3 * 10))); do grep -qF "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "main_job: '$2' did not appear in $1" >&2
  return 1
}

if [ -z "${DISPLAY:-}" ]; then
  Xvfb -displayfd 3 -nolisten tcp -screen 0 800x600x24 3>"$work/display" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { echo "main_job: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$work/display")"
fi

job="$work/pieza_4_marcas.nc"
cp "$root/sim/cnc/samples/pieza_4_marcas.nc" "$job"
"$build/sim/cnc/CncServer" --job "$job" >"$work/control.out" 2>&1 &
control_pid=$!
wait_for_text "$work/control.out" "CncServer listo" 10

# The camera: 720x540 at 5 px/mm over a sheet with the job's four marks
# (5 mm across); it starts over the first mark.
marks=(15.5 12 285 12.25 285 187 15.5 187)
"$build/sim/camera/lcam_sim" --width 720 --height 540 --px-per-mm 5 --fps 15 --noise 3 \
  --marks "15.5,12,5;285,12.25,5;285,187,5;15.5,187,5" --camera-x 15.5 --camera-y 12 \
  --http-port -1 --control-port 0 >"$work/camera.out" 2>"$work/camera.err" </dev/null &
camera_pid=$!
wait_for_text "$work/camera.out" "ready" 10
camera_port="$(awk '/^tcp_port:/ {print $2}' "$work/camera.out")"
control_port="$(awk '/^control_port:/ {print $2}' "$work/camera.out")"
camera() {  # one command to the camera's control port; prints its reply
  exec 4<>"/dev/tcp/127.0.0.1/$control_port"
  echo "$*" >&4
  local reply
  read -r reply <&4
  exec 4>&-
  echo "$reply"
}

: >"$work/cnc.ini"
cat >"$work/camera_config.ini" <<INI
[App]
tiempo_check_server_activo = 0.2
tiempo_check_variables_servidor = 0.1
bridge_timeout_s = 2
render_wait_s = 0.4
[CNC_Server]
tiempo_min_ejecucion = 0
ini = $work/cnc.ini
[Configuracion_Camara]
backend = leuze_tcp
fallback_backends =
[Leuze_LCAM]
ip = 127.0.0.1
tcp_port = $camera_port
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

echo "== 2015: camara abierta"
macro set 2015 1
wait_for_text "$work/monitor.log" "[PREVIEW] Camara abierta" 20

# The camera stops near each mark, off its centre by a known amount (mm); the
# measured offset is where the mark lies from the image centre, machine axes.
offsets=(0.8 -0.6 -1.2 0.4 0.6 1.0 -0.4 -1.4)
echo "== 2017: desplazamiento de cada marca (medido | real, mm)"
for i in 0 1 2 3; do
  mx=${marks[$((2 * i))]} my=${marks[$((2 * i + 1))]}
  ox=${offsets[$((2 * i))]} oy=${offsets[$((2 * i + 1))]}
  camera "$(awk -v mx="$mx" -v my="$my" -v ox="$ox" -v oy="$oy" \
    'BEGIN { printf "move %.3f %.3f", mx - ox, my - oy }')" >/dev/null
  sleep 0.5  # the frames already on their way show the old place
  macro set 2017 1
  macro wait 2017 0 --timeout 10
  dx="$(macro get 2721)" dy="$(macro get 2722)"
  awk -v n=$((i + 1)) -v mx="$mx" -v my="$my" -v dx="$dx" -v dy="$dy" -v ox="$ox" -v oy="$oy" \
    'BEGIN { printf "marca %d (%g, %g): medido (%.2f, %.2f) | real (%.2f, %.2f)\n", n, mx, my, dx, dy, ox, oy }'
done

echo "== 2020: marcas del trabajo $job"
macro set 2020 1
macro wait 2020 0 --timeout 10
for var in 2730 2731 2732 2733 2734 2735 2736 2737; do
  echo "#$var = $(macro get $var)"
done
echo "== cabecera del trabajo"
head -n1 "$job"

echo "== 2021: carga, render y arranque"
macro set 2021 1
macro wait 2021 0 --timeout 15
echo "#2021 = $(macro get 2021)"
echo "== registro de llamadas del control"
macro state

echo "== 2015: camara cerrada"
macro set 2015 0
wait_for_text "$work/monitor.log" "[PREVIEW] Vista cerrada" 10

echo "== parada"
"$build/sim/host/host_client" stop
for _ in $(seq 100); do kill -0 "$runtime_pid" 2>/dev/null || break; sleep 0.1; done
wait "$runtime_pid" && echo "CamaraLumo terminado (codigo 0)"
runtime_pid=""
grep -E "🟢|🟦|✅|📷|PREVIEW\] (Camara|Vista)|Cnc(Reset|LoadJob|StartRenderGraph|RunOrResumeJob)" \
  "$work/monitor.log" || true
macro shutdown || true
wait "$control_pid" 2>/dev/null || true
control_pid=""
