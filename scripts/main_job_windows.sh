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
source "$root/scripts/lib/wine_standins.sh"
install_control_and_package "$zip"
start_wine_control
start_camera "$main_job_camera_marks" 15.5 12
choose_link_mode
start_wine_runtime < <(tcp_camera_ini)

log="$work/monitor.log" config_file="$work/camera_config.ini" host_client="$build/sim/host/host_client"
# A build without a QR decoding library (neither zxing-cpp nor ZBar) reads no QR code.
qr_optional=""
if grep -q '^ZXing_DIR:PATH=.*NOTFOUND' "$win/CMakeCache.txt" &&
  grep -q '^ZBAR_LIBRARY:FILEPATH=.*NOTFOUND' "$win/CMakeCache.txt"; then qr_optional=1; fi
main_job_cycle

echo "== parada"
status=0
stop_wine_runtime || status=$?
[ "$status" -eq 0 ] && echo "CamaraLumo.exe terminado (codigo 0)"
grep -aE "🟢|🟦|✅|📷|sin asentar|QR no disponible|Puente CNC x86 (listo|conectado)|PREVIEW\] (Camara|Vista)|Cnc(Reset|LoadJob|StartRenderGraph|RunOrResumeJob)" \
  "$log" || true
macro shutdown >/dev/null 2>&1 || true
wait "$control_pid" 2>/dev/null || true
control_pid=""
exit "$status"
