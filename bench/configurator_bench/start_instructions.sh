#!/usr/bin/env bash
# start_instructions.sh [BUILD_DIR]: instructions executed from the start of
# CamaraLumoConfig to its window first painted (offscreen), against the bare Qt
# window with one line of text of configurator_bench (and the bare window
# without text), counted by valgrind's callgrind. Unlike the times of
# configurator_bench, the counts hardly move with the machine's load, so they
# show what a change to the window costs or saves. Each program reports its
# window painted and then closes it; the count stops at that close.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
command -v valgrind >/dev/null || { echo "start_instructions: valgrind is not installed" >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
printf '[Logging]\nto_file = false\n' >"$work/camera_config.ini"

# Instructions up to the first QWidget::close() of PROGRAM ARGS...
count() {
    local name="$1" out="$work/callgrind.$1"
    shift
    (cd "$work" && QT_QPA_PLATFORM=offscreen CAMARALUMOCONFIG_REPORT_SHOWN=1 \
        valgrind --tool=callgrind --dump-before='QWidget::close()' \
        --callgrind-out-file="$out" "$@" >/dev/null 2>&1)
    if [[ ! -f "$out.1" ]]; then
        echo "start_instructions: $name did not close its window" >&2
        exit 1
    fi
    sed -n 's/^summary: //p' "$out.1"
}

config=$(count config "$build/configurator/CamaraLumoConfig" --config "$work/camera_config.ini")
text=$(count text "$build/bench/configurator_bench/qt_minimal_window" --text)
minimal=$(count minimal "$build/bench/configurator_bench/qt_minimal_window")
echo "config_window_start_instructions: $config"
echo "qt_text_window_start_instructions: $text"
echo "qt_minimal_window_start_instructions: $minimal"
awk -v a="$config" -v b="$text" 'BEGIN { printf "config_window_start_instructions_over_text_window: %.2f\n", a / b }'
