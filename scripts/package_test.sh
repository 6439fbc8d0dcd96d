#!/usr/bin/env bash
# The Windows package as a user gets it:
#   package_test.sh ZIP BUILD_WIN
# Unpacks ZIP, checks what it holds, and runs the unpacked CamaraLumo.exe with
# no other set-up in a fresh Wine prefix whose C:\ holds a control's
# installation (the substitute API libraries at their install paths,
# config\cnc.ini) and the simulated control (CncServer.exe of BUILD_WIN) with a
# job loaded. Where Wine runs 32-bit programs, a macro's read-job request is
# answered and the job loaded and started through the package's 32-bit
# bridge; where it does not (no 32-bit half, or a kernel without 32-bit
# code), the script says so and checks what the runtime shows then. Ends with
# the host application's stop and the runtime's clean exit.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
zip="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
win="$(cd "$2" && pwd)"
work="$(mktemp -d /tmp/camaralumo-package.XXXXXX)"
log="$work/wine.log"

fail() {
  echo "package_test: $*" >&2
  echo "package_test: kept $work (Wine's messages in $log)" >&2
  exit 1
}

# ---- what the archive holds ------------------------------------------------
(cd "$work" && python3 -m zipfile -e "$zip" unpacked)
app="$(find "$work/unpacked" -mindepth 1 -maxdepth 1 -type d -name 'CamaraLumo-*-win64')"
[ -n "$app" ] || fail "no CamaraLumo-*-win64 folder in $zip"
# The PE machine of a program: 8664 (x86-64) or 14c (i386).
pe_machine() {
  python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
offset = struct.unpack_from("<I", data, 0x3C)[0]
assert data[offset:offset + 4] == b"PE\0\0", "not a PE file"
print("%x" % struct.unpack_from("<H", data, offset + 4)[0])
PY
}
[ "$(pe_machine "$app/CamaraLumo.exe")" = 8664 ] || fail "CamaraLumo.exe is not a 64-bit program"
[ "$(pe_machine "$app/CncBridgeX86/CncBridgeX86.exe")" = 14c ] ||
  fail "CncBridgeX86\\CncBridgeX86.exe is not a 32-bit program"
[ -s "$app/LEEME.txt" ] || fail "no LEEME.txt"
[ "$(find "$app/licencias" -name '*.txt' -size +0 | wc -l)" -ge 5 ] || fail "licences missing"
[ ! -e "$app/camera_config.ini" ] || fail "the package must not ship a configuration"
# The programs carry their C++ runtime: no DLL of it beside them, only the
# camera view module and the QR decoder, 64-bit ones.
other_dlls="$(find "$app" -iname '*.dll' -not -name camaralumo_view.dll -not -name libzbar-0.dll)"
[ -z "$other_dlls" ] || fail "DLLs in the package: $other_dlls"
for dll in camaralumo_view.dll libzbar-0.dll; do
  [ -f "$app/$dll" ] || fail "no $dll"
  [ "$(pe_machine "$app/$dll")" = 8664 ] || fail "$dll is not 64-bit"
done
[ -s "$app/licencias/zbar.txt" ] || fail "no licence of the QR decoder"
[ "$(pe_machine "$app/camaralumo-detect.exe")" = 8664 ] || fail "no 64-bit camaralumo-detect.exe"

# ---- a fresh prefix with a control's installation ----------------------------
wine="$(command -v /usr/lib/wine/wine64 || command -v wine64)"
wineserver="$(command -v /usr/lib/wine/wineserver || command -v wineserver)"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
source "$root/scripts/lib/xvfb.sh"
xvfb_pid=""
passed=0
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  wait "$xvfb_pid" 2>/dev/null || true
  if [ "$passed" -eq 1 ]; then rm -rf "$work"; fi
}
trap cleanup EXIT
start_private_xvfb "$log" || fail "Xvfb gave no display"
"$wine" wineboot --init >>"$log" 2>&1 || true
"$wineserver" -w
c="$WINEPREFIX/drive_c"
source "$root/scripts/lib/control_install.sh"
install_control "$c"
job='C:\trabajos\pieza_4_marcas.nc'

"$wineserver" -p >>"$log" 2>&1
"$wine" cmd.exe /c exit 0 >>"$log" 2>&1 </dev/null || true
macro() { timeout 60 "$wine" "$win/sim/cnc/cnc_macro.exe" --socket tcp:47811 "$@" 2>>"$log" | tr -d '\r'; }

# The control with its window (its title names the loaded job), on the
# substitute libraries' default port.
"$wine" "$win/sim/cnc/CncServer.exe" --socket tcp:47811 --job "$job" >"$work/control.out" 2>>"$log" &
for _ in $(seq 1 100); do
  grep -q "CncServer listo" "$work/control.out" 2>/dev/null && break
  sleep 0.2
done
grep -q "CncServer listo" "$work/control.out" || fail "the simulated control did not start"

# The runtime from the unpacked folder, as the user starts it: no arguments.
"$wine" "$app/CamaraLumo.exe" >"$work/runtime.out" 2>>"$log" &
runtime=$!
for _ in $(seq 1 100); do
  [ -s "$app/camera_config.ini" ] && [ -s "$app/monitor.log" ] && break
  sleep 0.3
done
[ -s "$app/camera_config.ini" ] || fail "no default camera_config.ini written at first start"

# Whether 32-bit programs run here: the package's bridge answers --help.
if timeout 30 "$wine" "$app/CncBridgeX86/CncBridgeX86.exe" --help 2>>"$log" | grep -q -- --dll; then
  # The macros: read the job's marks, then load and start it.
  macro set 2020 1 >/dev/null
  macro wait 2020 0 --timeout 60 >/dev/null || fail "the read-job request was not answered"
  for var in 2730 2731 2736 2737; do
    value="$(macro get "$var")"
    [ "$value" != "9999" ] || fail "mark variable $var is 9999"
  done
  macro set 2021 1 >/dev/null
  macro wait 2021 0 --timeout 60 >/dev/null || fail "the load request was not answered"
  calls="$(macro state)"
  echo "$calls" | grep -q "load_job x86 W $job" || fail "the job was not loaded through the bridge: $calls"
  echo "$calls" | grep -q '"run"' || fail "the job was not started: $calls"
  echo "package_test: read-job and load answered through the 32-bit bridge"
else
  # The bridge cannot run: the runtime says so in its log and goes on waiting.
  for _ in $(seq 1 60); do
    grep -q "CncBridgeX86" "$app/monitor.log" 2>/dev/null && break
    sleep 0.5
  done
  grep -q "CncBridgeX86" "$app/monitor.log" || fail "the runtime never tried the bridge"
  grep -qF 'usando DLL: C:\EdingCNC5.3\cncapi64.dll' "$work/runtime.out" ||
    fail "the runtime did not load the installation's cncapi64.dll"
  echo "package_test: this Wine runs no 32-bit program; the bridge part was not run"
fi

# The host application's stop, and the runtime's clean exit.
timeout 60 "$wine" "$win/sim/host/host_client.exe" stop >>"$log" 2>&1 || fail "host_client stop failed"
for _ in $(seq 1 120); do
  kill -0 "$runtime" 2>/dev/null || break
  sleep 0.5
done
if kill -0 "$runtime" 2>/dev/null; then fail "the runtime did not end after the stop request"; fi
# Its clean exit: code 0 (the log file holds warnings and errors only by default).
runtime_status=0
wait "$runtime" || runtime_status=$?
[ "$runtime_status" -eq 0 ] || fail "the runtime ended with code $runtime_status"
macro shutdown >/dev/null 2>&1 || true
echo "package_test: passed ($(basename "$zip"))"
passed=1
