#!/usr/bin/env bash
# Runs every libFuzzer target for a given time each (default 60 s):
#   bash scripts/fuzz.sh [SECONDS]
# The targets are built by the test build (build/, or $BUILD_DIR). Each keeps a
# corpus in <build>/fuzz-corpus/<target>, seeded from the tests' fixtures
# (tests/fuzz/seeds/<target>, the sample jobs of the simulated control). A
# crash leaves its input as <build>/fuzz-crashes/<target>/crash-*: make it a
# regular test, then fix the fault.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
seconds="${1:-60}"

cmake --build "$build" --target parser_fuzz_build leuze_parser_fuzz_build >/dev/null

declare -A binary=(
  [ini_fuzz]="$build/tests/fuzz/ini_fuzz"
  [job_fuzz]="$build/tests/fuzz/job_fuzz"
  [bridge_answer_fuzz]="$build/tests/fuzz/bridge_answer_fuzz"
  [leuze_parser_fuzz]="$build/tests/capture/fuzz/leuze_parser_fuzz"
)
declare -A extra=(
  [leuze_parser_fuzz]="-dict=$root/tests/capture/fuzz/leuze_parser.dict -max_len=512"
)

status=0
for target in ini_fuzz job_fuzz bridge_answer_fuzz leuze_parser_fuzz; do
  corpus="$build/fuzz-corpus/$target"
  crashes="$build/fuzz-crashes/$target"
  mkdir -p "$corpus" "$crashes"
  [[ -d "$root/tests/fuzz/seeds/$target" ]] && cp -n "$root/tests/fuzz/seeds/$target"/* "$corpus"/
  [[ "$target" == job_fuzz ]] && cp -n "$root"/sim/cnc/samples/*.nc "$corpus"/
  echo "== $target for $seconds s"
  # shellcheck disable=SC2086
  if ! "${binary[$target]}" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$crashes/" ${extra[$target]:-} "$corpus" 2>"$build/fuzz-$target.log"; then
    echo "$target: FAILED, see $build/fuzz-$target.log and $crashes"
    status=1
  fi
  grep -E "^stat::number_of_executed_units|^Done" "$build/fuzz-$target.log" || true
done
exit $status
