# Sourced after scripts/lib/standins.sh by the scripts that run the Windows
# programs under Wine against the stand-ins: a Wine prefix whose C:\ holds a
# control's installation (the substitute API libraries at their install paths,
# config\cnc.ini, the job in C:\trabajos), the unpacked package, the simulated
# control CncServer.exe with its window, and CamaraLumo.exe. The simulated
# camera stays a native process on the loopback address (start_camera). The
# caller sets `root`, `build` and `win` (the Windows build, absolute) first.

wine="$(command -v /usr/lib/wine/wine64 || command -v wine64)"
wineserver="$(command -v /usr/lib/wine/wineserver || command -v wineserver)"
# A prefix of the build folder's own, made once (wineboot is slow).
export WINEPREFIX="$win/wineprefix-standins" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$wine" wineboot --init >>"$work/wine.log" 2>&1 || true
  "$wineserver" -w
fi
# A program that crashes writes Wine's backtrace to its standard error (the
# work folder's wine.log) and ends, instead of waiting on a crash dialog that
# nobody sees.
if ! grep -q '"ShowCrashDialog"=dword:00000000' "$WINEPREFIX/user.reg" 2>/dev/null; then
  "$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    >>"$work/wine.log" 2>&1 || true
  "$wineserver" -w
fi
# Wine's programs end with the script, before the work folder goes; a failed
# run shows the end of the runtime's log first (without the supervisor's tick).
wine_standins_exit() {
  local status=$?
  if [ "$status" -ne 0 ] && [ -s "$work/monitor.log" ]; then
    echo "$standins_name: the end of the runtime's log:" >&2
    grep -v " en ejecución.$" "$work/monitor.log" | tail -n 25 >&2
  fi
  "$wineserver" -k >/dev/null 2>&1 || true
  runtime_pid=""
  standins_cleanup
}
trap wine_standins_exit EXIT
"$wineserver" -p >>"$work/wine.log" 2>&1
"$wine" cmd.exe /c exit 0 >>"$work/wine.log" 2>&1 </dev/null || true
source "$root/scripts/lib/control_install.sh"
windows_path() { "$wine" winepath -w "$1" 2>>"$work/wine.log" | tr -d '\r'; }

# The control's installation on C:, and the package unpacked in the work folder
# (sets `app`, `job`: the job file as this machine sees it).
install_control_and_package() {  # package zip
  install_control "$WINEPREFIX/drive_c"
  (cd "$work" && python3 -m zipfile -e "$1" unpacked)
  app="$(find "$work/unpacked" -mindepth 1 -maxdepth 1 -type d -name 'CamaraLumo-*-win64')"
}

# The control on a free port of the loopback address, with the job loaded; the
# substitute API libraries and the native macro client find it through
# CNCSIM_SOCKET.
start_wine_control() {
  local port
  port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
  export CNCSIM_SOCKET="tcp:$port"
  "$wine" "$win/sim/cnc/CncServer.exe" --job 'C:\trabajos\pieza_4_marcas.nc' >"$work/control.out" \
    2>>"$work/wine.log" &
  control_pid=$!
  wait_for_text "$work/control.out" "CncServer listo" 60
}

# The CNC link: the package's 32-bit bridge where Wine runs 32-bit programs,
# else the 64-bit API library in the process (sets `link_mode`).
choose_link_mode() {
  if timeout 30 "$wine" "$app/CncBridgeX86/CncBridgeX86.exe" --help 2>>"$work/wine.log" |
    grep -q -- --dll; then
    link_mode=bridge32
    echo "== enlace CNC: puente de 32 bits del paquete"
  else
    link_mode=connect
    echo "== enlace CNC: biblioteca de 64 bits en el proceso (este Wine no ejecuta programas de 32 bits)"
  fi
}

# The unpacked CamaraLumo.exe with its INI in the work folder; the camera's
# INI sections come from standard input, more lines of [Ventana_Camara] from
# $wine_window_settings. Waits until its variable thread runs.
start_wine_runtime() {
  {
    cat <<INI
[App]
tiempo_check_server_activo = 0.2
tiempo_check_variables_servidor = 0.1
bridge_timeout_s = 10
render_wait_s = 0.4
[CNC_Server]
tiempo_min_ejecucion = 0
modo_conexion = $link_mode
[Ventana_Camara]
x = 40
y = 30
${wine_window_settings:-}
[Logging]
level = INFO
file = $(windows_path "$work/monitor.log")
INI
    cat
  } >"$work/camera_config.ini"
  "$wine" "$app/CamaraLumo.exe" --config "$(windows_path "$work/camera_config.ini")" \
    >"$work/runtime.out" 2>>"$work/wine.log" &
  runtime_pid=$!
  wait_for_text "$work/monitor.log" "Hilo de lectura de variable iniciado." 60
}

# The host application's stop request; fails unless the runtime ends with code 0
# within 20 s (one that does not is ended by the script).
stop_wine_runtime() {
  local said status=0
  said="$("$wine" "$win/sim/host/host_client.exe" stop 2>&1)" || true
  for _ in $(seq 200); do kill -0 "$runtime_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$runtime_pid" 2>/dev/null; then
    # What the stop request said and the program's last words, to tell a lost
    # request from a program stuck on its way out.
    echo "$standins_name: CamaraLumo.exe did not end within 20 s of the stop request" \
      "(host_client.exe: ${said:-nothing}); the end of its log:" >&2
    tail -n 8 "$work/monitor.log" >&2 || true
    stop_pid "$runtime_pid"
    status=1
  else
    wait "$runtime_pid" || status=$?
  fi
  runtime_pid=""
  # A crash: Wine's report and backtrace (see ShowCrashDialog above).
  if [ "$status" -ne 0 ]; then grep -a -A 40 "^wine: Unhandled" "$work/wine.log" >&2 || true; fi
  return "$status"
}
