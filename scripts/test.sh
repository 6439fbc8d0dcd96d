#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the native
# build, then the Windows cross-build (MinGW-w64, its libraries built once per
# machine by scripts/mingw_deps.sh), its tests under Wine, its package and the
# package's camera view. Fails when any test fails.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
win="$build-win"

BUILD_DIR="$build" bash "$root/scripts/build.sh"
# Every C++ source of the tree is formatted as .clang-format says.
git -C "$root" ls-files -z '*.cpp' '*.h' | (cd "$root" && xargs -0 clang-format-14 --dry-run -Werror)

# The Windows cross-build (with the 32-bit bridge) and its package.
bash "$root/scripts/build_windows.sh" "$win"
zip="$(bash "$root/scripts/package_windows.sh" "$win")"

status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300 || status=1
# The Windows programs through the real Win32 code, under Wine (one at a time).
bash "$root/scripts/wine_tests.sh" "$win" || status=1
# The package as a user gets it: unpacked into a fresh Wine prefix and run.
bash "$root/scripts/package_test.sh" "$zip" "$win" || status=1
# Its camera view against the simulated control and network camera.
bash "$root/scripts/windows_view_test.sh" "$build" "$win" "$zip" || status=1
exit "$status"
