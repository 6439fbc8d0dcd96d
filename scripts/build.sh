#!/usr/bin/env bash
# Installs what is missing and builds into $BUILD_DIR (default build/); extra
# arguments go to the build tool (for example: --target CamaraLumo).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

bash "$root/scripts/setup.sh"
# ccache, where installed, lets several checkouts of the tree share compiled objects.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
  -DCAMARALUMO_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" "$@"
