# Sourced by the main jobs (scripts/main_job.sh natively, scripts/main_job_windows.sh
# under Wine): the macros' cycle against a running CamaraLumo, the simulated
# control and the simulated camera, with its printout. The caller defines
# `macro` and `camera` (scripts/lib/standins.sh) and sets:
#   log          the runtime's log file
#   config_file  its camera_config.ini (edited for the settle round)
#   job          the loaded job file (its header is printed after stamping)
#   host_client  the host application's stand-in (its QR scan reads files only)
#   qr_optional  set when the runtime reads no QR code (a build without a QR
#                decoder): the host's scan then ends without a result, and the
#                cycle goes on

# The camera starts over the first of the job's four marks (5 mm across).
main_job_marks=(15.5 12 285 12.25 285 187 15.5 187)
main_job_camera_marks="15.5,12,5;285,12.25,5;285,187,5;15.5,187,5"

# Moves the camera near each mark, off its centre by a known amount (mm), waits
# the given time (s), asks for the offset and prints it beside the true one. The
# measured offset is where the mark lies from the image centre, machine axes.
main_job_offsets=(0.8 -0.6 -1.2 0.4 0.6 1.0 -0.4 -1.4)
measure_marks() {  # pause after each move (s)
  local i mx my ox oy dx dy
  for i in 0 1 2 3; do
    mx=${main_job_marks[$((2 * i))]} my=${main_job_marks[$((2 * i + 1))]}
    ox=${main_job_offsets[$((2 * i))]} oy=${main_job_offsets[$((2 * i + 1))]}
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

main_job_cycle() {
  echo "== 2015: camara abierta"
  macro set 2015 1
  wait_for_text "$log" "[PREVIEW] Camara abierta" 20

  echo "== 2017: desplazamiento de cada marca (medido | real, mm)"
  # The frames already on their way show the old place: half a second after each move.
  measure_marks 0.5

  echo "== 2020: marcas del trabajo $job"
  macro set 2020 1
  macro wait 2020 0 --timeout 10 || { [ -z "${MAIN_JOB_HOLD:-}" ] || sleep "$MAIN_JOB_HOLD"; false; }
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
  "$host_client" qr scan --config "$config_file" --token main-job-1 --timeout 10 ||
    [ -n "${qr_optional:-}" ]

  echo "== 2015: camara cerrada"
  macro set 2015 0
  wait_for_text "$log" "[PREVIEW] Vista cerrada" 10

  # The same four measurements on a machine that rings after each move: the
  # camera swings 0.8 mm around each place, dying down within about half a
  # second, and the runtime waits for the picture to settle (three frames in a
  # row within half a pixel, sub-pixel centres) before it answers.
  echo "== 2017 con vibracion y asentamiento (medido | real, mm)"
  sed -i '/^\[Captura_Marcas\]\r\?$/a asentamiento_frames = 3\nasentamiento_tolerancia_px = 0.5\nrefinamiento_subpixel = true' \
    "$config_file"
  wait_for_text "$log" "Configuracion de camara recargada en vivo" 10
  camera "qr" >/dev/null  # the sheet without the code again, as in the first round
  camera "shake 0.8 150" >/dev/null
  macro set 2015 1
  wait_for_text_count "$log" "[PREVIEW] Camara abierta" 2 20
  # The request follows the move while the machine still rings.
  measure_marks 0.1
  camera "shake 0 150" >/dev/null
  macro set 2015 0
  wait_for_text_count "$log" "[PREVIEW] Vista cerrada" 2 10
}
