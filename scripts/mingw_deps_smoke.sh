#!/usr/bin/env bash
# Proves the Windows libraries of scripts/mingw_deps.sh (built first when not
# cached): the program of tests/mingw_deps/ is cross-compiled against them and
# run under Wine, with a local HTTP server for its libcurl case:
#   mingw_deps_smoke.sh [BUILD_DIR]   (default: build-mingw-deps beside build/)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
smoke="${1:-${BUILD_DIR:-$root/build}-mingw-deps}"
mkdir -p "$smoke"
smoke="$(cd "$smoke" && pwd)"  # Wine wants an absolute prefix

# A package the mirror cannot serve whole fails the first call; the rest is
# still tested, and the program reports the case of the missing one skipped.
if ! prefix="$(bash "$root/scripts/mingw_deps.sh")"; then
  prefix="$(bash "$root/scripts/mingw_deps.sh" libjpeg-turbo libpng1.6 curl opencv)"
  echo "mingw_deps_smoke: going on without the packages named above" >&2
fi
cmake -S "$root/tests/mingw_deps" -B "$smoke" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCAMARALUMO_MINGW_DEPS="$prefix" >/dev/null
cmake --build "$smoke" -j "$(nproc)"

port_file="$(mktemp)"
python3 "$root/tests/mingw_deps/auth_server.py" "$port_file" &
server=$!
trap 'kill "$server" 2>/dev/null || true; rm -f "$port_file"' EXIT
for _ in $(seq 50); do
  if [ -s "$port_file" ]; then break; fi
  sleep 0.1
done
SMOKE_HTTP_PORT="$(cat "$port_file")"
export SMOKE_HTTP_PORT
bash "$root/scripts/wine_tests.sh" "$smoke"
