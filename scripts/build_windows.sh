#!/usr/bin/env bash
# The MinGW-w64 cross-build of the runtime, its camera view module and tools,
# their tests and the 32-bit CNC bridge (built by the same build as a sub-build with the
# i686 compilers), into BUILD_WIN (default build-win/):
#   build_windows.sh [BUILD_WIN]
# Run scripts/setup.sh first (scripts/test.sh does).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
win="${1:-$root/build-win}"

# The Windows libraries, from Debian's sources, built once per machine and
# cached outside the clone (scripts/mingw_deps.sh). QR codes are decoded with
# ZBar: Debian's mirror does not serve zxing-cpp's source.
deps="$(bash "$root/scripts/mingw_deps.sh" pcre2 curl zbar opencv)"
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" -DCAMARALUMO_BUILD_TESTS=ON \
  -DCAMARALUMO_MINGW_DEPS="$deps" >/dev/null
cmake --build "$win" -j "$(nproc)"
