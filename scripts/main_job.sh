#!/usr/bin/env bash
# The main job on the stand-ins: the simulated CNC control with a sample job
# (four marks) in its window title, CamaraLumo against it, and the machine's
# macros asking for the job's marks (2020) and then for loading and starting it
# (2021). Prints the eight mark variables, the stamped header and the control's
# call log, then stops everything.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

BUILD_DIR="$build" bash "$root/scripts/build.sh" --target CamaraLumo CncServer CncBridgeX86 \
  cncapi64 cnc_macro host_client

work="$(mktemp -d)"
xvfb_pid="" control_pid="" runtime_pid=""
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
[Logging]
level = INFO
file = $work/monitor.log
INI
"$build/runtime/CamaraLumo" --config "$work/camera_config.ini" >"$work/runtime.out" 2>&1 &
runtime_pid=$!
wait_for_text "$work/monitor.log" "Hilo de lectura de variable iniciado." 20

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

echo "== parada"
"$build/sim/host/host_client" stop
for _ in $(seq 100); do kill -0 "$runtime_pid" 2>/dev/null || break; sleep 0.1; done
wait "$runtime_pid" && echo "CamaraLumo terminado (codigo 0)"
runtime_pid=""
grep -E "🟢|🟦|✅|Cnc(Reset|LoadJob|StartRenderGraph|RunOrResumeJob)" "$work/monitor.log" || true
macro shutdown || true
wait "$control_pid" 2>/dev/null || true
control_pid=""
