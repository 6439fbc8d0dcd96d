#!/usr/bin/env bash
# The main job on the stand-ins, the whole cycle: the simulated CNC control with
# a sample job (four marks) in its window title, the simulated network camera
# looking at a sheet printed with the job's marks, CamaraLumo against both, and
# the machine's macros: open the camera (2015), for each mark move the camera
# near it and ask for its offset (2017), read the job's marks (2020), load and
# start the job (2021), the host's QR scan of the code beside the last mark,
# close the camera; then the four measurements again on a machine that rings
# after each move, with the runtime settling before it measures. Prints each
# measured offset beside
# the true one, the eight mark variables, the stamped header and the control's
# call log, then stops everything.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

BUILD_DIR="$build" bash "$root/scripts/build.sh" --target CamaraLumo CncServer CncBridgeX86 cncapi \
  cncapi64 cnc_macro host_client lcam_sim

source "$root/scripts/lib/standins.sh"
start_xvfb

job="$work/pieza_4_marcas.nc"
cp "$root/sim/cnc/samples/pieza_4_marcas.nc" "$job"
start_control "$job"

source "$root/scripts/lib/main_job_cycle.sh"
start_camera "$main_job_camera_marks" 15.5 12
start_runtime 0.1

log="$work/monitor.log" config_file="$work/camera_config.ini" host_client="$build/sim/host/host_client"
main_job_cycle

echo "== parada"
stop_runtime && echo "CamaraLumo terminado (codigo 0)"
grep -E "🟢|🟦|✅|📷|sin asentar|Puente CNC x86 (listo|conectado)|PREVIEW\] (Camara|Vista)|Cnc(Reset|LoadJob|StartRenderGraph|RunOrResumeJob)" \
  "$work/monitor.log" || true
macro shutdown || true
wait "$control_pid" 2>/dev/null || true
control_pid=""
