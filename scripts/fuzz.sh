#!/usr/bin/env bash
# Runs every libFuzzer target (tests/fuzz/*_fuzz.cpp) for a given time each
# (default 60 s), each input within a time limit (default 5 s) so that slow
# inputs count as failures:
#   bash scripts/fuzz.sh [SECONDS] [SECONDS_PER_INPUT]
# The targets are built by the test build (build/, or $BUILD_DIR). Each keeps a
# corpus in <build>/fuzz-corpus/<target>, seeded from the tests' fixtures
# (tests/fuzz/seeds/<target>, the sample jobs of the simulated control). A
# target's own arguments stand in its source ("// fuzz-args: ..."), its
# dictionary in tests/fuzz/dicts/<target>.dict. A crash or a slow input leaves
# its input as <build>/fuzz-crashes/<target>/{crash,timeout}-*: make it a
# regular test, then fix the fault.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
seconds="${1:-60}"
per_input="${2:-5}"

cmake --build "$build" --target parser_fuzz_build >/dev/null

status=0
for source in "$root"/tests/fuzz/*_fuzz.cpp; do
  target="$(basename "$source" .cpp)"
  corpus="$build/fuzz-corpus/$target"
  crashes="$build/fuzz-crashes/$target"
  mkdir -p "$corpus" "$crashes"
  [[ -d "$root/tests/fuzz/seeds/$target" ]] && cp -n "$root/tests/fuzz/seeds/$target"/* "$corpus"/
  [[ "$target" == job_fuzz ]] && cp -n "$root"/sim/cnc/samples/*.nc "$corpus"/
  args=(-max_len=4096)
  own="$(sed -n 's|^// fuzz-args: ||p' "$source")"
  # shellcheck disable=SC2206
  [[ -n "$own" ]] && args+=($own)
  [[ -f "$root/tests/fuzz/dicts/$target.dict" ]] && args+=("-dict=$root/tests/fuzz/dicts/$target.dict")
  echo "== $target for $seconds s (at most $per_input s an input)"
  if ! "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout="$per_input" \
      -print_final_stats=1 -artifact_prefix="$crashes/" "${args[@]}" "$corpus" \
      2>"$build/fuzz-$target.log"; then
    echo "$target: FAILED, see $build/fuzz-$target.log and $crashes"
    status=1
  fi
  grep -E "^stat::number_of_executed_units|^Done" "$build/fuzz-$target.log" || true
done
exit $status
