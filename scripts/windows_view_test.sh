#!/usr/bin/env bash
# The camera view of the Windows build, from its package, under Wine against
# the stand-ins (the simulated network camera is a native process on the
# loopback address and asks for HTTP Digest):
#   windows_view_test.sh BUILD BUILD_WIN ZIP
# 1. camaralumo-detect.exe finds the same marks as the native camaralumo-detect
#    on the same camera frames (plain, noisy, blurred, several marks).
# 2. CamaraLumo.exe opens its camera view on the command variable, reading the
#    camera through the Windows libcurl with Digest; a measure request answers
#    the true offset within 0.2 mm; the recording writer makes a video that
#    holds the camera's frames (or says it cannot, in the program's words);
#    the manual selection window takes a click on one of two marks, and Escape;
#    the host application's QR request is answered with the code's text;
#    the view closes on the variable; the host's stop ends the program cleanly,
#    also while the view is still closing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "$1" && pwd)"
win="$(cd "$2" && pwd)"
zip="$(cd "$(dirname "$3")" && pwd)/$(basename "$3")"
standins_name=windows_view_test
source "$root/scripts/lib/standins.sh"
start_xvfb
source "$root/scripts/lib/wine_standins.sh"
install_control_and_package "$zip"
fail() {
  echo "windows_view_test: $*" >&2
  exit 1
}

# One mark 5 mm across; the camera 0.8 mm left of it and 0.6 mm below, so the
# offset measured in machine axes is (0.8, -0.6).
export LCAM_SIM_PASSWORD="clave de prueba"
"$build/sim/camera/lcam_sim" --width 720 --height 540 --px-per-mm 5 --fps 15 --noise 3 \
  --marks "50,50,5" --camera-x 49.2 --camera-y 50.6 --http-port 0 --rtsp-port -1 \
  --control-port 0 --auth digest --username operador --password-env LCAM_SIM_PASSWORD \
  >"$work/camera.out" 2>"$work/camera.err" </dev/null &
camera_pid=$!
wait_for_text "$work/camera.out" "ready" 10
http_port="$(awk '/^http_port:/ {print $2}' "$work/camera.out")"
control_port="$(awk '/^control_port:/ {print $2}' "$work/camera.out")"

# ---- 1. the same marks as the native tool on the same frames ----------------
still() {  # file: the camera's current frame, fetched with Digest
  curl -sf --digest -u "operador:$LCAM_SIM_PASSWORD" -o "$1" \
    "http://127.0.0.1:$http_port/camera/current.jpg" || fail "no frame from the camera"
}
frames=()
for scene in "noise 3" "noise 12" "blur 1.5" "preset 4"; do
  camera "$scene" >/dev/null
  frame="frame_${#frames[@]}.jpg"
  still "$work/$frame"
  frames+=("$frame")
done
for frame in "${frames[@]}"; do
  (cd "$work" && "$build/runtime/detect/camaralumo-detect" --json --refine "$frame" \
    >"$frame.native.json") || true
  (cd "$work" && "$wine" "$app/camaralumo-detect.exe" --json --refine "$frame" \
    2>>"$work/wine.log" | tr -d '\r' >"$frame.windows.json") || true
  python3 - "$work/$frame.native.json" "$work/$frame.windows.json" <<'PY' ||
import json, math, sys
native, windows = (json.load(open(p)) for p in sys.argv[1:3])
def same(a, b, where):
    if isinstance(a, dict) and isinstance(b, dict):
        if a.keys() != b.keys():
            sys.exit(f"{where}: keys {sorted(a)} != {sorted(b)}")
        for k in a:
            same(a[k], b[k], f"{where}.{k}")
    elif isinstance(a, list) and isinstance(b, list):
        if len(a) != len(b):
            sys.exit(f"{where}: {len(a)} entries != {len(b)}")
        for i, (x, y) in enumerate(zip(a, b)):
            same(x, y, f"{where}[{i}]")
    elif isinstance(a, float) or isinstance(b, float):
        # Pixel centres and mm alike; the two C libraries may round the last bits.
        if not math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-9):
            sys.exit(f"{where}: {a} != {b}")
    elif a != b:
        sys.exit(f"{where}: {a!r} != {b!r}")
if not native.get("circles"):
    sys.exit("the native tool found no mark")
same(native, windows, "detection")
PY
    fail "$frame: camaralumo-detect.exe and the native tool differ (files in $work)"
done
echo "windows_view_test: camaralumo-detect.exe finds the native marks on ${#frames[@]} frames"
camera "preset 0" >/dev/null
camera "marks 50,50,5" >/dev/null

# ---- 2. the runtime's camera view ---------------------------------------------
start_wine_control
choose_link_mode >/dev/null
wine_window_settings="fixed_size = true
fixed_width = 720
fixed_height = 540"
start_wine_runtime <<INI
[Configuracion_Camara]
backend = leuze_http
fallback_backends =
[Leuze_LCAM]
ip = 127.0.0.1
http_port = $http_port
http_poll_s = 0.1
username = operador
password = $LCAM_SIM_PASSWORD
[Grabacion_Video]
out = $(windows_path "$work/grabacion.mp4")
INI
log="$work/monitor.log"
macro set 2015 1
wait_for_text "$log" "[PREVIEW] Camara abierta" 60 || fail "the camera view did not open"
grep -q "Camara abierta con backend leuze_http" "$log" || fail "the view did not open the HTTP camera"
sleep 1
macro set 2017 1
macro wait 2017 0 --timeout 30 >/dev/null || fail "the measure request was not answered"
dx="$(macro get 2721)" dy="$(macro get 2722)"
awk -v dx="$dx" -v dy="$dy" 'BEGIN {
  ex = dx - 0.8; ey = dy + 0.6
  exit !(ex * ex <= 0.04 + 1e-9 && ey * ey <= 0.04 + 1e-9)
}' || fail "measured ($dx, $dy), true (0.80, -0.60)"
printf "windows_view_test: the view measured (%.2f, %.2f) through HTTP Digest, true (0.80, -0.60)\n" "$dx" "$dy"
# The manual selection: two marks in view, the operator clicks the second in
# the selection window (xdotool on Wine's window), then Escape ends another
# selection with 9999. Its answer is in the image's axes (x right, y down).
camera "marks 50,50,5;56,53,5" >/dev/null
read -r _ _ second < <(camera truth)
sleep 1
selection_window() {
  timeout 30 xdotool search --sync --onlyvisible --name '^Selecciona circulo$' 2>/dev/null |
    head -n 1 || true
}
macro set 2017 1
window="$(selection_window)"
[ -n "$window" ] || fail "no selection window"
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$window")"
# The frame fills the window (fixed at the frame's size): pixel for pixel.
read -r click_x click_y < <(awk -v t="$second" -v x="$X" -v y="$Y" -v w="$WIDTH" -v h="$HEIGHT" \
  'BEGIN { split(t, p, ","); printf "%d %d\n", x + p[1] * w / 720 + 0.5, y + p[2] * h / 540 + 0.5 }')
xdotool mousemove "$click_x" "$click_y" click 1
macro wait 2017 0 --timeout 10 >/dev/null || fail "the click in the selection window was not taken"
dx="$(macro get 2721)" dy="$(macro get 2722)"
awk -v dx="$dx" -v dy="$dy" -v t="$second" 'BEGIN {
  split(t, p, ","); ex = dx - (p[1] - 360) / 5; ey = dy - (p[2] - 270) / 5
  exit !(ex * ex <= 0.04 + 1e-9 && ey * ey <= 0.04 + 1e-9)
}' || fail "picked ($dx, $dy) for the mark at pixel $second"
echo "windows_view_test: the selection window took a click on the mark at pixel $second"
macro set 2017 1
window="$(selection_window)"
[ -n "$window" ] || fail "no selection window the second time"
sleep 0.5
xdotool mousemove 700 580 key Escape
macro wait 2017 0 --timeout 10 >/dev/null || fail "Escape did not end the selection"
[ "$(macro get 2721)" = 9999 ] || fail "Escape answered $(macro get 2721), not 9999"
echo "windows_view_test: Escape ended a selection with 9999"
camera "marks 50,50,5" >/dev/null

# The host application's QR scan: a code turned 20 degrees, 20.8 mm right of
# the image centre and 5.6 mm above it, read through the Windows build's
# decoder (ZBar): its text, its turn (from the corners' order) and its place.
camera "qr PIEZA_0815" >/dev/null
camera "qr_place 70 45 20" >/dev/null
"$build/sim/host/host_client" qr scan --config "$work/camera_config.ini" --token vista-win-1 \
  --timeout 15 >"$work/qr.json" || fail "the QR request was not answered: $(cat "$work/qr.json")"
python3 - "$work/qr.json" <<'PY' || fail "QR result $(cat "$work/qr.json")"
import json, sys
r = json.load(open(sys.argv[1]))
assert r["state"] == "detected" and r["payload"] == "PIEZA_0815", r
assert abs(abs(r["angle_degrees"]) - 20) < 3, r["angle_degrees"]
dx, dy = r["offset_mm"]
assert abs(abs(dx) - 20.8) < 0.5 and abs(abs(dy) - 5.6) < 0.5, r["offset_mm"]
PY
echo "windows_view_test: the host's QR request was answered with the code's text"
camera "qr" >/dev/null

sleep 1  # a few more frames into the recording
macro set 2015 0
wait_for_text "$log" "[PREVIEW] Vista cerrada" 30 || fail "the camera view did not close"

# The recording: without a Windows MP4 codec in the build, OpenCV's own
# MJPEG AVI writer; each of its frames is a JPEG of the camera.
if grep -q "Grabación habilitada en" "$log"; then
  recording="$(find "$work" -maxdepth 1 -name 'grabacion.*' | head -n 1)"
  [ -n "$recording" ] || fail "the log names a recording, but there is no file"
  python3 - "$recording" "$work/recorded.jpg" <<'PY' || fail "the recording $recording holds no frames"
import struct, sys
data = open(sys.argv[1], "rb").read()
if data[:4] != b"RIFF" or data[8:12] != b"AVI ":
    sys.exit("not an AVI file")
frames = []
i = data.find(b"movi")
while 0 <= i < len(data) - 8:
    i = data.find(b"00dc", i)
    if i < 0:
        break
    size = struct.unpack_from("<I", data, i + 4)[0]
    chunk = data[i + 8:i + 8 + size]
    if chunk[:2] == b"\xff\xd8":
        frames.append(chunk)
    i += 8 + size
if len(frames) < 3:
    sys.exit(f"{len(frames)} frames")
open(sys.argv[2], "wb").write(frames[-1])
print(f"windows_view_test: recording {sys.argv[1].rsplit('/', 1)[-1]}: {len(frames)} JPEG frames")
PY
  "$build/runtime/detect/camaralumo-detect" "$work/recorded.jpg" >/dev/null ||
    fail "the recorded frame shows no mark"
else
  grep -q "No se pudo abrir VideoWriter para" "$log" || fail "the recording neither started nor failed"
  echo "windows_view_test: the recording writer said it could not open (as the program reports it)"
fi

# The host's stop straight after the view is told to close, while its thread
# may still be mid-frame: the program still ends, with code 0.
macro set 2015 1
wait_for_text_count "$log" "[PREVIEW] Camara abierta" 2 60 || fail "the camera view did not open again"
sleep 0.5
macro set 2015 0
sleep 0.3
stop_wine_runtime || fail "CamaraLumo.exe did not end cleanly"
macro shutdown >/dev/null 2>&1 || true
echo "windows_view_test: passed"
