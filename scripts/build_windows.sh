#!/usr/bin/env bash
# The MinGW-w64 cross-build of everything that needs no OpenCV, with its tests
# and the 32-bit CNC bridge (built by the same build as a sub-build with the
# i686 compilers), into BUILD_WIN (default build-win/):
#   build_windows.sh [BUILD_WIN]
# Run scripts/setup.sh first (scripts/test.sh does).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
win="${1:-$root/build-win}"

# PCRE2 for Windows, from Debian's sources, once per build folder.
bash "$root/scripts/mingw_pcre2.sh" "$win"
pcre2="$win/_deps/pcre2/install"
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" -DCAMARALUMO_BUILD_TESTS=ON \
  -DPCRE2_INCLUDE_DIR="$pcre2/include" -DPCRE2_LIBRARY="$pcre2/lib/libpcre2-8.a" >/dev/null
cmake --build "$win" -j "$(nproc)"
