#!/usr/bin/env bash
# Installs what is missing and builds into $BUILD_DIR (default build/); extra
# arguments go to the build tool (for example: --target CamaraLumo).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCAMARALUMO_CORE_ONLY=OFF -DCAMARALUMO_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" "$@"
