#!/usr/bin/env bash
# Reproduces the detection cost figures: writes the two reference pictures
# (720x540 and 1920x1200, a dozen marks each) and runs detect_bench on both.
#   bench/detect/run_detect_bench.sh [BUILD_DIR] [ITERATIONS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
iterations="${2:-100}"
bin="$build/bench/detect"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for size in 720x540 1920x1200; do
  w="${size%x*}"; h="${size#*x}"
  "$bin/make_marks_image" "$work/marks_$size.png" --width "$w" --height "$h" --marks 12 --seed 7
  "$bin/detect_bench" "$work/marks_$size.png" --iterations "$iterations"
  echo
done
