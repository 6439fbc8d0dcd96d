#!/usr/bin/env bash
# The main job with the Windows programs, under Wine: the unpacked package's
# CamaraLumo.exe (with its camera view module) in a Wine prefix whose C:\ holds
# a control's installation (the substitute API libraries at their install
# paths, config\cnc.ini, the job), the simulated control CncServer.exe with its
# window, and the simulated network camera, a native process on the loopback
# address. The same macros' cycle and printout as scripts/main_job.sh.
#   main_job_windows.sh            (BUILD_DIR: native build, default build/;
#                                   WIN_BUILD_DIR: default BUILD_DIR-win)
# The CNC link goes through the package's 32-bit bridge where Wine runs 32-bit
# programs, and in-process through the 64-bit API library where it does not
# (these machines' kernels run no 32-bit code); the script says which.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
win="${WIN_BUILD_DIR:-$build-win}"

# The native stand-ins, then the Windows build and its package.
BUILD_DIR="$build" bash "$root/scripts/build.sh" --target cnc_macro host_client lcam_sim >/dev/null
bash "$root/scripts/build_windows.sh" "$win" >/dev/null
win="$(cd "$win" && pwd)"  # Wine wants absolute paths
zip="$(bash "$root/scripts/package_windows.sh" "$win")"

source "$root/scripts/lib/standins.sh"
source "$root/scripts/lib/main_job_cycle.sh"
start_xvfb

wine="$(command -v /usr/lib/wine/wine64 || command -v wine64)"
wineserver="$(command -v /usr/lib/wine/wineserver || command -v wineserver)"
# A prefix of the build folder's own for this job, made once (wineboot is slow).
export WINEPREFIX="$win/wineprefix-main-job" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$wine" wineboot --init >>"$work/wine.log" 2>&1 || true
  "$wineserver" -w
fi
# Wine's programs end with the job, before the work folder goes; a failed run
# shows the end of the runtime's log first.
on_exit() {
  local status=$?
  if [ "$status" -ne 0 ] && [ -s "$work/monitor.log" ]; then
    echo "main_job_windows: the end of the runtime's log:" >&2
    grep -v " en ejecución.$" "$work/monitor.log" | tail -n 25 >&2
  fi
  "$wineserver" -k >/dev/null 2>&1 || true
  runtime_pid=""
  standins_cleanup
}
trap on_exit EXIT
"$wineserver" -p >>"$work/wine.log" 2>&1
"$wine" cmd.exe /c exit 0 >>"$work/wine.log" 2>&1 </dev/null || true

# The control's installation on C:, the package unpacked beside the work files.
c="$WINEPREFIX/drive_c"
rm -rf "$c/EdingCNC5.3" "$c/EdingCNC5.3.1" "$c/trabajos"
mkdir -p "$c/EdingCNC5.3" "$c/EdingCNC5.3.1/bin" "$c/EdingCNC5.3.1/config" "$c/trabajos"
cp "$win/runtime/cncapi64.dll" "$c/EdingCNC5.3/cncapi64.dll"
cp "$win/bridge32/runtime/cncapi.dll" "$c/EdingCNC5.3.1/bin/cncapi.dll"
: >"$c/EdingCNC5.3.1/config/cnc.ini"
job="$c/trabajos/pieza_4_marcas.nc"
cp "$root/sim/cnc/samples/pieza_4_marcas.nc" "$job"
(cd "$work" && python3 -m zipfile -e "$zip" unpacked)
app="$(find "$work/unpacked" -mindepth 1 -maxdepth 1 -type d -name 'CamaraLumo-*-win64')"
windows_path() { "$wine" winepath -w "$1" 2>>"$work/wine.log" | tr -d '\r'; }

# The control on a free port of the loopback address; the substitute API
# libraries and the native macro client find it through CNCSIM_SOCKET.
port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
export CNCSIM_SOCKET="tcp:$port"
"$wine" "$win/sim/cnc/CncServer.exe" --job 'C:\trabajos\pieza_4_marcas.nc' >"$work/control.out" \
  2>>"$work/wine.log" &
control_pid=$!
wait_for_text "$work/control.out" "CncServer listo" 60

start_camera "$main_job_camera_marks" 15.5 12

# The link: the 32-bit bridge when it runs here.
if timeout 30 "$wine" "$app/CncBridgeX86/CncBridgeX86.exe" --help 2>>"$work/wine.log" | grep -q -- --dll; then
  mode=bridge32
  echo "== enlace CNC: puente de 32 bits del paquete"
else
  mode=connect
  echo "== enlace CNC: biblioteca de 64 bits en el proceso (este Wine no ejecuta programas de 32 bits)"
fi
log="$work/monitor.log" config_file="$work/camera_config.ini" host_client="$build/sim/host/host_client"
# A build without zxing-cpp (its source missing from the mirror) reads no QR code.
qr_optional=""
if [ ! -f "$(bash "$root/scripts/mingw_deps.sh" pcre2)/.built-zxing-cpp" ]; then qr_optional=1; fi
cat >"$config_file" <<INI
[App]
tiempo_check_server_activo = 0.2
tiempo_check_variables_servidor = 0.1
bridge_timeout_s = 10
render_wait_s = 0.4
[CNC_Server]
tiempo_min_ejecucion = 0
modo_conexion = $mode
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
file = $(windows_path "$log")
INI
"$wine" "$app/CamaraLumo.exe" --config "$(windows_path "$config_file")" >"$work/runtime.out" \
  2>>"$work/wine.log" &
runtime_pid=$!
wait_for_text "$log" "Hilo de lectura de variable iniciado." 60

main_job_cycle

echo "== parada"
"$wine" "$win/sim/host/host_client.exe" stop >>"$work/wine.log" 2>&1
for _ in $(seq 200); do kill -0 "$runtime_pid" 2>/dev/null || break; sleep 0.1; done
status=0
wait "$runtime_pid" || status=$?
runtime_pid=""
[ "$status" -eq 0 ] && echo "CamaraLumo.exe terminado (codigo 0)"
grep -aE "🟢|🟦|✅|📷|sin asentar|QR no disponible|Puente CNC x86 (listo|conectado)|PREVIEW\] (Camara|Vista)|Cnc(Reset|LoadJob|StartRenderGraph|RunOrResumeJob)" \
  "$log" || true
macro shutdown >/dev/null 2>&1 || true
wait "$control_pid" 2>/dev/null || true
control_pid=""
exit "$status"
