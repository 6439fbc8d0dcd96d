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

# The camera starts over the first of the job's four marks (5 mm across).
marks=(15.5 12 285 12.25 285 187 15.5 187)
start_camera "15.5,12,5;285,12.25,5;285,187,5;15.5,187,5" 15.5 12
start_runtime 0.1

echo "== 2015: camara abierta"
macro set 2015 1
wait_for_text "$work/monitor.log" "[PREVIEW] Camara abierta" 20

# The camera stops near each mark, off its centre by a known amount (mm); the
# measured offset is where the mark lies from the image centre, machine axes.
offsets=(0.8 -0.6 -1.2 0.4 0.6 1.0 -0.4 -1.4)
# Moves the camera near each mark, off its centre by the known amount, waits
# the given time (s), asks for the offset and prints it beside the true one.
measure_marks() {  # pause after each move (s)
  for i in 0 1 2 3; do
    mx=${marks[$((2 * i))]} my=${marks[$((2 * i + 1))]}
    ox=${offsets[$((2 * i))]} oy=${offsets[$((2 * i + 1))]}
    camera "$(awk -v mx="$mx" -v my="$my" -v ox="$ox" -v oy="$oy" \
      'BEGIN { printf "move %.3f %.3f", mx - ox, my - oy }')" >/dev/null
    sleep "$1"
    macro set 2017 1
    macro wait 2017 0 --timeout 10
    dx="$(macro get 2721)" dy="$(macro get 2722)"
    awk -v n=$((i + 1)) -v mx="$mx" -v my="$my" -v dx="$dx" -v dy="$dy" -v ox="$ox" -v oy="$oy" \
      'BEGIN { printf "marca %d (%g, %g): medido (%.2f, %.2f) | real (%.2f, %.2f)\n", n, mx, my, dx, dy, ox, oy }'
  done
}
echo "== 2017: desplazamiento de cada marca (medido | real, mm)"
# The frames already on their way show the old place: half a second after each move.
measure_marks 0.5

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

# The host application asks for the QR code printed beside the last mark, turned
# 30 degrees, and waits for its own result.
echo "== QR: lectura pedida por el anfitrion"
camera "qr PIEZA_0042" >/dev/null
camera "qr_place 22 184 30" >/dev/null
sleep 0.5  # the frames already on their way show the sheet without it
"$build/sim/host/host_client" qr scan --config "$work/camera_config.ini" --token main-job-1 \
  --timeout 10

echo "== 2015: camara cerrada"
macro set 2015 0
wait_for_text "$work/monitor.log" "[PREVIEW] Vista cerrada" 10

# The same four measurements on a machine that rings after each move: the
# camera swings 0.8 mm around each place, dying down within about half a
# second, and the runtime waits for the picture to settle (three frames in a
# row within half a pixel, sub-pixel centres) before it answers.
echo "== 2017 con vibracion y asentamiento (medido | real, mm)"
sed -i '/^\[Captura_Marcas\]$/a asentamiento_frames = 3\nasentamiento_tolerancia_px = 0.5\nrefinamiento_subpixel = true' \
  "$work/camera_config.ini"
wait_for_text "$work/monitor.log" "Configuracion de camara recargada en vivo" 10
camera "qr" >/dev/null  # the sheet without the code again, as in the first round
camera "shake 0.8 150" >/dev/null
macro set 2015 1
wait_for_text_count "$work/monitor.log" "[PREVIEW] Camara abierta" 2 20
# The request follows the move while the machine still rings.
measure_marks 0.1
camera "shake 0 150" >/dev/null
macro set 2015 0
wait_for_text_count "$work/monitor.log" "[PREVIEW] Vista cerrada" 2 10

echo "== parada"
stop_runtime && echo "CamaraLumo terminado (codigo 0)"
grep -E "🟢|🟦|✅|📷|sin asentar|Puente CNC x86 (listo|conectado)|PREVIEW\] (Camara|Vista)|Cnc(Reset|LoadJob|StartRenderGraph|RunOrResumeJob)" \
  "$work/monitor.log" || true
macro shutdown || true
wait "$control_pid" 2>/dev/null || true
control_pid=""
