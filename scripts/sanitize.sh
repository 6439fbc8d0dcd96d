#!/usr/bin/env bash
# Builds the project and its tests with the sanitizers and runs the whole suite:
#   address   AddressSanitizer + UndefinedBehaviorSanitizer (leaks included)
#   thread    ThreadSanitizer
#   all       both, one after the other (the default)
# Build folders: $SANITIZE_ROOT/build-asan and build-tsan (default: the tree).
# Set CTEST_LOCK to a lock file to run each suite under `flock` (suites that
# start the runtime must not overlap: its single-instance lock is machine-wide).
# Reports of every process, child processes included, go to <build>/sanitizer-logs;
# the run fails when the suite fails or any report was written there.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out_root="${SANITIZE_ROOT:-$root}"
supp="$root/scripts/sanitizers"
which="${1:-all}"

run_suite() {
  local build="$1" name="$2"
  shift 2  # the rest: a command prefix for ctest (settings, a CPU set)
  local logs="$build/sanitizer-logs"
  rm -rf "$logs" && mkdir -p "$logs"
  local lock=()
  [[ -n "${CTEST_LOCK:-}" ]] && lock=(flock "$CTEST_LOCK")
  local start=$SECONDS status=0
  # Children started by tests send standard error to /dev/null: log_path keeps
  # their reports where this script finds them.
  # intercept_tls_get_addr=0: GCC 12's leak checker guesses the extent of a
  # dynamic TLS block (a thread_local of a library loaded with dlopen, such as
  # the substitute camera SDK) from a header that older glibc put in front of
  # blocks starting 16 bytes into a page. Debian 12's glibc has no such header:
  # a block that lands there yields a made-up range ("DTLS 34 at
  # 0x1f55-0x3000003057"), and the check crashes reading it at exit ("Tracer
  # caught signal 11", then "LeakSanitizer has encountered a fatal error").
  # Not intercepting leaves those blocks to be scanned as the heap blocks they are.
  # verify_asan_link_order=0: two tests preload a loaded module into its program
  # (LD_PRELOAD) to bind its names at start. The module names the ASan runtime
  # among its own dependencies, so the runtime still comes before the C library,
  # but the check insists on the runtime being the very first library.
  "${lock[@]}" env \
    ASAN_OPTIONS="log_path=$logs/asan:suppressions=$supp/asan.supp:detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:intercept_tls_get_addr=0:verify_asan_link_order=0" \
    LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS="log_path=$logs/ubsan:print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp" \
    TSAN_OPTIONS="log_path=$logs/tsan:suppressions=$supp/tsan.supp:halt_on_error=0:second_deadlock_stack=1:report_signal_unsafe=0" \
    CAMARALUMO_SANITIZER="$name" "$@" \
    ctest --test-dir "$build" --output-on-failure -j2 --timeout 900 || status=$?
  echo "$name: suite took $((SECONDS - start)) s"
  local reports
  reports=$(find "$logs" -type f -size +0 | sort)
  if [[ -n "$reports" ]]; then
    echo "$name: reports were written:"
    for f in $reports; do echo "== $f"; head -n 60 "$f"; done
    status=1
  fi
  return $status
}

build_with() {
  local build="$1" flags="$2"
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
    -DCAMARALUMO_BUILD_TESTS=ON \
    -DCMAKE_CXX_FLAGS="$flags -fno-omit-frame-pointer" \
    -DCMAKE_C_FLAGS="$flags -fno-omit-frame-pointer" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
    -DCMAKE_MODULE_LINKER_FLAGS="$flags" >/dev/null
  CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 cmake --build "$build" -j "$(nproc)"
}

bash "$root/scripts/setup.sh"
status=0
if [[ "$which" == all || "$which" == address ]]; then
  start=$SECONDS
  build_with "$out_root/build-asan" "-fsanitize=address,undefined -fno-sanitize-recover=undefined"
  echo "address: build took $((SECONDS - start)) s"
  run_suite "$out_root/build-asan" address || status=1
fi
if [[ "$which" == all || "$which" == thread ]]; then
  start=$SECONDS
  build_with "$out_root/build-tsan" "-fsanitize=thread"
  echo "thread: build took $((SECONDS - start)) s"
  # OpenCV's parallel loops run on TBB's worker pool, which is not built with
  # ThreadSanitizer: the tool cannot see its hand-off and reports the loops'
  # writes as races. Debian's OpenCV is built on TBB and ignores
  # OPENCV_FOR_THREADS_NUM unless told to apply it: every program or module
  # holding our vision code does so at start (camera/vision/opencv_threads.h),
  # and its loops then never enter TBB. The variable reaches the tests' children.
  run_suite "$out_root/build-tsan" thread env OPENCV_FOR_THREADS_NUM=1 || status=1
fi
exit $status
