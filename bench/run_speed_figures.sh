#!/usr/bin/env bash
# The speed figures on generated input: detect_bench (detection against
# HoughCircles + Canny) and job_stamp_bench (stamping against grep -c G1), each
# run three times on all cores and three times pinned to one core; prints the
# worst value of every figure line (highest detection ratio, lowest stamping
# ratio).
#   bench/run_speed_figures.sh [BUILD_DIR] [DETECT_ITERATIONS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
iterations="${2:-30}"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT

run() {  # label, command...
  local label="$1"
  shift
  for round in 1 2 3; do
    "$@" | sed -n "s/^\(detect_over_hough_ratio\|job_stamp_over_grep\) \([^:]*\): \([0-9.]*\).*/$label \1 \2 \3/p" >>"$out"
  done
}

for cores in all one; do
  pin=()
  [[ $cores == one ]] && pin=(taskset -c 0)
  run "$cores" "${pin[@]}" "$build/bench/detect/detect_bench" --iterations "$iterations"
  run "$cores" "${pin[@]}" "$build/bench/job/job_stamp_bench"
done

echo "worst of three runs ($(date +%F)); cores: all = every core, one = pinned to one"
awk '{
  key = $1 " " $2 " " $3
  if (!(key in worst)) worst[key] = $4
  else if ($2 == "job_stamp_over_grep" ? $4 + 0 < worst[key] + 0 : $4 + 0 > worst[key] + 0) worst[key] = $4
  if (!(key in seen)) { seen[key] = 1; order[++n] = key }
} END {
  for (i = 1; i <= n; ++i) { split(order[i], k, " "); printf "%-4s %s %s: %s\n", k[1], k[2], k[3], worst[order[i]] }
}' "$out"
