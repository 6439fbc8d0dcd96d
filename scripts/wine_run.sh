#!/usr/bin/env bash
# Runs one Windows test program under Wine with a time limit:
#   wine_run.sh SECONDS WINE PROGRAM [ARGUMENTS...]
# (CTest's emulator for the cross-build's tests, see cmake/Wine.cmake). A
# program still running after SECONDS is killed with every process it started
# (its process group, then the prefix's Wine server, which takes the Windows
# processes along: the Wine tests run one program at a time), and the run fails
# with a line that says so; the last "[ RUN      ]" line above it names the case.
set -uo pipefail
limit="$1"
wine="$2"
shift 2
program="$1"

# timeout puts the program in a process group of its own and signals the group.
timeout --kill-after=5 "$limit" "$wine" "$@"
status=$?
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  echo "wine_run: $(basename "$program") was still running after ${limit} s and was killed" >&2
  "$(dirname "$wine")/wineserver" -k 2>/dev/null || wineserver -k 2>/dev/null || true
  exit 124
fi
exit "$status"
