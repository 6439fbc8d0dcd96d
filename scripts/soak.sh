#!/usr/bin/env bash
# Soak run: CamaraLumo against the simulated control and camera for SECONDS
# (default 600) at the fastest variable period (0.02 s). Two modes:
#   cycle (default)  the macros open the camera view, ask for mark offsets
#                    (2017), read the job's marks (2020) and close the view,
#                    over and over; figures are taken with the view closed.
#   open             the view stays open; the macros ask for the mark's offset
#                    again as soon as each answer is in (one request every
#                    variable period or two), while the host asks for QR scans
#                    beside them; figures are taken with the view open.
#   bash scripts/soak.sh [SECONDS] [cycle|open]
# Prints the runtime's resident memory, open descriptors and threads after a
# warm-up (the first view opening loads libraries) and then every 30 s (cycle)
# or every minute (open), and fails when the end exceeds the first figures by
# more than SOAK_RSS_MB (default 16) MB, SOAK_FDS (default 2) descriptors or
# SOAK_THREADS (default 2) threads, or when a request went unanswered.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
seconds="${1:-600}"
mode="${2:-cycle}"
[[ "$seconds" =~ ^[1-9][0-9]*$ && "$mode" =~ ^(cycle|open)$ ]] ||
  { echo "usage: soak.sh [SECONDS] [cycle|open]  (SECONDS a whole number > 0)" >&2; exit 2; }
for bound in SOAK_RSS_MB SOAK_FDS SOAK_THREADS; do
  [[ "${!bound:-0}" =~ ^[0-9]+$ ]] || { echo "soak: $bound must be a whole number >= 0" >&2; exit 2; }
done
rss_bound_kb=$((${SOAK_RSS_MB:-16} * 1024))
fds_bound="${SOAK_FDS:-2}"
threads_bound="${SOAK_THREADS:-2}"

BUILD_DIR="$build" bash "$root/scripts/build.sh" --target CamaraLumo CncServer CncBridgeX86 cncapi \
  cncapi64 cnc_macro host_client lcam_sim >/dev/null

source "$root/scripts/lib/standins.sh"
start_xvfb
job="$work/pieza_4_marcas.nc"
cp "$root/sim/cnc/samples/pieza_4_marcas.nc" "$job"
start_control "$job"
start_camera "15.5,12,5;285,12.25,5;285,187,5;15.5,187,5" 15.5 12
start_runtime 0.02

log="$work/monitor.log"
wait_for_new_text() {  # text, seconds: waits for the text past the log's size at $mark
  local size
  for _ in $(seq $(($2 * 10))); do
    size="$(stat -c %s "$log")"
    # A log that shrank was rotated: search all of it.
    [ "$size" -ge "$mark" ] || mark=0
    tail -c +$((mark + 1)) "$log" | grep -qF "$1" && return 0
    sleep 0.1
  done
  echo "soak: '$1' did not appear in $log (cycle $cycle)" >&2
  return 1
}
ask() {  # variable: raises the request and waits until the runtime clears it
  macro set "$1" 1
  macro wait "$1" 0 --timeout 10 >/dev/null || {
    echo "soak: request $1 was not answered (cycle $cycle)" >&2
    return 1
  }
}
cycle=0
one_cycle() {
  cycle=$((cycle + 1))
  mark="$(stat -c %s "$log")"
  macro set 2015 1
  wait_for_new_text "[PREVIEW] Camara abierta" 20
  for _ in 1 2 3; do ask 2017; done
  ask 2020
  mark="$(stat -c %s "$log")"
  macro set 2015 0
  wait_for_new_text "[PREVIEW] Vista cerrada" 10
}
sample() {  # prints and keeps rss (kB), descriptors and threads of the runtime
  # The least of three reads half a second apart: a leak stays, while a socket
  # of the supervisor's periodic checks or a thread ending the view comes and goes.
  local r f t
  rss="" fds="" threads=""
  for _ in 1 2 3; do
    sleep 0.5
    kill -0 "$runtime_pid" 2>/dev/null || { echo "soak: the runtime ended on its own" >&2; exit 1; }
    r="$(awk '/^VmRSS:/ {print $2}' "/proc/$runtime_pid/status")"
    t="$(awk '/^Threads:/ {print $2}' "/proc/$runtime_pid/status")"
    f="$(find "/proc/$runtime_pid/fd" -mindepth 1 -maxdepth 1 | wc -l)"
    if [ -z "$fds" ] || [ "$f" -lt "$fds" ]; then
      fds=$f
      # What the descriptors point at, to tell which kind grew.
      find "/proc/$runtime_pid/fd" -mindepth 1 -maxdepth 1 -printf '%l\n' 2>/dev/null |
        sed -E 's/\[[0-9]+\]/[]/' | sort | uniq -c >"$work/fds.$1"
    fi
    if [ -z "$rss" ] || [ "$r" -lt "$rss" ]; then rss=$r; fi
    if [ -z "$threads" ] || [ "$t" -lt "$threads" ]; then threads=$t; fi
  done
  printf '%-8s t=%4ds cycles=%-5d rss_kb=%-8d fds=%-4d threads=%d\n' \
    "$1" "$((SECONDS - t0))" "$cycle" "$rss" "$fds" "$threads"
}

t0=$SECONDS
first_label=start last_label=end
[ "$mode" = open ] && first_label=first_minute last_label=last_minute
if [ "$mode" = cycle ]; then
  one_cycle  # warm-up
  sample start
  rss0=$rss fds0=$fds threads0=$threads
  end=$((SECONDS + seconds))
  next_sample=$((SECONDS + 30))
  while [ "$SECONDS" -lt "$end" ]; do
    one_cycle
    if [ "$SECONDS" -ge "$next_sample" ] && [ "$SECONDS" -lt "$end" ]; then
      sample during
      next_sample=$((SECONDS + 30))
    fi
  done
else
  # A QR code in view beside the mark, for the host's scans.
  camera "qr SOAK-QR" >/dev/null
  camera "qr_place 45 30 0" >/dev/null
  mark="$(stat -c %s "$log")"
  macro set 2015 1
  wait_for_new_text "[PREVIEW] Camara abierta" 20
  # The host: one scan after the other, each with its own token, until told to stop.
  qr_asked=0 qr_failed=0
  (
    n=0 failed=0
    while [ ! -e "$work/qr.stop" ]; do
      n=$((n + 1))
      "$build/sim/host/host_client" qr scan --config "$work/camera_config.ini" \
        --token "soak-$n" --timeout 10 >/dev/null 2>&1 || failed=$((failed + 1))
      echo "$n $failed" >"$work/qr.count"
    done
  ) &
  qr_pid=$!
  for _ in $(seq 50); do ask 2017; done  # warm-up
  first_minute_end=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$first_minute_end" ]; do ask 2017; done
  sample "$first_label"
  rss0=$rss fds0=$fds threads0=$threads
  end=$((SECONDS + seconds - 60))
  next_sample=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$end" ]; do
    ask 2017
    cycle=$((cycle + 1))
    if [ "$SECONDS" -ge "$next_sample" ] && [ "$SECONDS" -lt "$end" ]; then
      sample minute
      next_sample=$((SECONDS + 60))
    fi
  done
  touch "$work/qr.stop"
  wait "$qr_pid" || true
  read -r qr_asked qr_failed <"$work/qr.count" || true
  echo "measure requests: $cycle answered; QR scans: $qr_asked asked, $qr_failed unanswered"
fi
sample "$last_label"
echo "growth: rss_kb=$((rss - rss0)) fds=$((fds - fds0)) threads=$((threads - threads0))" \
  "(bounds ${rss_bound_kb} kB, $fds_bound, $threads_bound)"
status=0
[ $((rss - rss0)) -le "$rss_bound_kb" ] || { echo "soak: resident memory grew" >&2; status=1; }
[ $((fds - fds0)) -le "$fds_bound" ] || {
  echo "soak: open descriptors grew (count, target at start | at end):" >&2
  diff "$work/fds.$first_label" "$work/fds.$last_label" >&2 || true
  status=1
}
[ $((threads - threads0)) -le "$threads_bound" ] || { echo "soak: threads grew" >&2; status=1; }
[ "${qr_failed:-0}" -eq 0 ] || { echo "soak: QR scans went unanswered" >&2; status=1; }
stop_runtime || { echo "soak: the runtime did not stop cleanly" >&2; status=1; }
exit "$status"
