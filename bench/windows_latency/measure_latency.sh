#!/usr/bin/env bash
# Latency of one measure-one-mark request (request raised -> results written and
# the request cleared, as a macro sees it) through the native CamaraLumo and
# through the Windows build's CamaraLumo.exe under Wine, in the same run, on the
# same simulated camera and scene. No goal: it shows where the Windows code
# (and Wine) is slower. Each build answers REQUESTS requests (default 20) after
# its view has been open a second; prints mean, p95 and worst for each and the
# ratio of the means (Windows / native).
#   measure_latency.sh [REQUESTS]   (BUILD_DIR, WIN_BUILD_DIR as for the main jobs)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
win="${WIN_BUILD_DIR:-$build-win}"
requests="${1:-20}"

BUILD_DIR="$build" bash "$root/scripts/build.sh" --target CamaraLumo CncServer CncBridgeX86 cncapi \
  cncapi64 cnc_macro host_client lcam_sim >/dev/null
bash "$root/scripts/build_windows.sh" "$win" >/dev/null
win="$(cd "$win" && pwd)"
zip="$(bash "$root/scripts/package_windows.sh" "$win")"

source "$root/scripts/lib/standins.sh"
start_xvfb

# Raises the measure request REQUESTS times straight on the control's socket
# (no client process per call) and prints one latency in ms per line.
time_requests() {  # socket address (a path or tcp:PORT)
  python3 - "$1" "$requests" <<'PY'
import json, socket, sys, time
address, count = sys.argv[1], int(sys.argv[2])
if address.startswith("tcp:"):
    s = socket.create_connection(("127.0.0.1", int(address[4:])))
else:
    s = socket.socket(socket.AF_UNIX)
    s.connect(address)
f = s.makefile("rw", newline="\n")
def call(**request):
    f.write(json.dumps(request) + "\n")
    f.flush()
    reply = json.loads(f.readline())
    if not reply.get("ok"):
        sys.exit(f"control: {reply}")
    return reply
for _ in range(count):
    call(op="set", var=2721, value=1.5, macro=True)
    start = time.perf_counter()
    call(op="set", var=2017, value=1, macro=True)
    while call(op="get", var=2017, macro=True)["value"] != 0:
        if time.perf_counter() - start > 20:
            sys.exit("a request was not answered within 20 s")
        time.sleep(0.001)
    print(f"{(time.perf_counter() - start) * 1000:.2f}")
    time.sleep(0.2)
PY
}
summary() {  # name, file of latencies
  sort -n "$2" | awk -v name="$1" '{ v[NR] = $1; sum += $1 } END {
    p95 = v[int(0.95 * (NR - 1)) + 1]
    printf "%s_latency_ms_mean %.2f\n%s_latency_ms_p95 %.2f\n%s_latency_ms_worst %.2f\n", name, sum / NR, name, p95, name, v[NR]
  }'
}

# The camera over one mark, 0.8 mm beside it.
start_camera "50,50,5" 49.2 50.6

# Native: the simulated control on its local socket, the runtime as the main job has it.
job="$work/pieza_4_marcas.nc"
cp "$root/sim/cnc/samples/pieza_4_marcas.nc" "$job"
start_control "$job"
start_runtime 0.1
macro set 2015 1
wait_for_text "$work/monitor.log" "[PREVIEW] Camara abierta" 20
sleep 1
time_requests "$CNCSIM_SOCKET" >"$work/native.ms"
macro set 2015 0
stop_runtime
macro shutdown >/dev/null 2>&1 || true
wait "$control_pid" 2>/dev/null || true
control_pid=""
mv "$work/monitor.log" "$work/native-monitor.log"

# Windows: the package's program under Wine, its control on TCP.
source "$root/scripts/lib/wine_standins.sh"
install_control_and_package "$zip"
start_wine_control
choose_link_mode >/dev/null
start_wine_runtime < <(tcp_camera_ini)
macro set 2015 1
wait_for_text "$work/monitor.log" "[PREVIEW] Camara abierta" 60
sleep 1
time_requests "$CNCSIM_SOCKET" >"$work/windows.ms"
macro set 2015 0
stop_wine_runtime
macro shutdown >/dev/null 2>&1 || true

echo "requests $requests (each build, view open, 720x540 leuze_tcp at 15 fps, link $link_mode under Wine)"
summary native "$work/native.ms"
summary windows_wine "$work/windows.ms"
awk 'FNR == 1 { file++ } { sum[file] += $1; n[file]++ } END {
  printf "windows_wine_over_native_mean %.2f\n", (sum[2] / n[2]) / (sum[1] / n[1])
}' "$work/native.ms" "$work/windows.ms"
