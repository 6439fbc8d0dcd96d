#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the native
# build, then the Windows cross-build (MinGW-w64) of all that needs no OpenCV
# and its tests under Wine. Fails when any test fails.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
win="$build-win"

BUILD_DIR="$build" bash "$root/scripts/build.sh"
# Every C++ source of the tree is formatted as .clang-format says.
git -C "$root" ls-files -z '*.cpp' '*.h' | (cd "$root" && xargs -0 clang-format-14 --dry-run -Werror)

# PCRE2 for Windows, from Debian's sources, built once per machine (cached
# outside the clone by scripts/mingw_deps.sh).
pcre2="$(bash "$root/scripts/mingw_deps.sh" pcre2)"
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" -DCAMARALUMO_BUILD_TESTS=ON \
  -DPCRE2_INCLUDE_DIR="$pcre2/include" -DPCRE2_LIBRARY="$pcre2/lib/libpcre2-8.a" >/dev/null
cmake --build "$win" -j "$(nproc)"

status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300 || status=1
# The Windows programs through the real Win32 code, under Wine (one at a time).
bash "$root/scripts/wine_tests.sh" "$win" || status=1
exit "$status"
