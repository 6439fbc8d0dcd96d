#!/usr/bin/env bash
# The package a Windows user unzips, CamaraLumo-<version>-win64.zip, from the
# MinGW-w64 cross-build (built first when BUILD_WIN has none); prints its path:
#   package_windows.sh [BUILD_WIN]   (default build-win/)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
win="${1:-$root/build-win}"
if [ ! -f "$win/CPackConfig.cmake" ]; then
  bash "$root/scripts/setup.sh"
  bash "$root/scripts/build_windows.sh" "$win" >&2
fi
cmake --build "$win" -j "$(nproc)" >&2
(cd "$win" && cpack -G ZIP >/dev/null)
zip="$(find "$win/package" -maxdepth 1 -name 'CamaraLumo-*-win64.zip' | sort | tail -n 1)"
if [ -z "$zip" ]; then
  echo "package_windows: cpack made no CamaraLumo-*-win64.zip in $win/package" >&2
  exit 1
fi
echo "$zip"
