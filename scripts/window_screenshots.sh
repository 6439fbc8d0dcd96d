#!/usr/bin/env bash
# Builds the configurator and saves screenshots of its window (stopped, and
# previewing the simulated camera with detection) into docs/, offscreen.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
bash "$root/scripts/build.sh" --target window_screenshots >/dev/null
QT_QPA_PLATFORM=offscreen "$build/tests/configurator/window_screenshots" "$root/docs"
