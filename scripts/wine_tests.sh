#!/usr/bin/env bash
# Runs the tests of a Windows cross-build under Wine:
#   wine_tests.sh [BUILD_DIR [CTEST ARGUMENTS...]]   (default build-win/; e.g. -R core_tests)
# It gives a prefix of the build folder's own (made once), a private Xvfb for the
# windows, one wineserver for the whole run. Wine's own messages go to
# $BUILD_DIR/wine.log; a failing test's output is shown by ctest.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
win="$(cd "${1:-${BUILD_DIR:-$root/build}-win}" && pwd)"  # Wine wants an absolute prefix
shift || true
log="$win/wine.log"
: >"$log"

# The first of the candidates that exists (no pipe into head: under pipefail a
# writer cut off by head's early end would fail the script now and then).
first_command() {
  local c
  for c in "$@"; do
    if command -v "$c" >/dev/null 2>&1; then
      command -v "$c"
      return
    fi
  done
}
wine="$(first_command /usr/lib/wine/wine64 wine64 wine)"
wineserver="$(first_command /usr/lib/wine/wineserver wineserver)"
if [ -z "$wine" ] || [ -z "$wineserver" ]; then
  echo "wine_tests: Wine is not installed (package wine64)" >&2
  exit 1
fi
export WINEPREFIX="$win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# A private display: Wine needs one for windows.
source "$root/scripts/lib/xvfb.sh"
xvfb_pid=""
cleanup() {
  "$wineserver" -k >>"$log" 2>&1 || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  wait "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
if ! start_private_xvfb "$log"; then
  echo "wine_tests: Xvfb gave no display; see $log" >&2
  exit 1
fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # It complains about the 32-bit half, which is not installed: its files tell.
  "$wine" wineboot --init >>"$log" 2>&1 || true
  "$wineserver" -w  # the registry files are written when the server ends
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine_tests: the Wine prefix could not be made; see $log" >&2
    exit 1
  fi
fi
# One server for every test program of the run, kept until the end.
"$wineserver" -p >>"$log" 2>&1
# Wine's own services (services.exe, winedevice, rpcss ...) start with the first
# program of a server and keep its standard error: started here, they hold the
# log, not the pipe through which ctest reads a test, which would then never end.
"$wine" cmd.exe /c exit 0 >>"$log" 2>&1 </dev/null || true

# One program at a time: Wine is heavy, and a program killed at its time limit
# takes the prefix's Windows processes with it (scripts/wine_run.sh).
status=0
ctest --test-dir "$win" --output-on-failure -j 1 "$@" || status=$?
if [ "$status" -ne 0 ]; then
  echo "wine_tests: Wine's own messages of this run are in $log" >&2
fi
exit "$status"
