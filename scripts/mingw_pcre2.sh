#!/usr/bin/env bash
# Builds PCRE2 (8-bit, static) for the MinGW-w64 cross-build from Debian's
# `pcre2` source package, once per build folder: a later call finds the
# installed copy and does nothing. Usage: mingw_pcre2.sh BUILD_DIR
# Prints nothing but failures; the build's own output goes to a log file.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$1"
deps="$build/_deps/pcre2"
prefix="$deps/install"
if [ -f "$prefix/.done" ]; then
  exit 0
fi

log="$deps/build.log"
rm -rf "$deps"
mkdir -p "$deps"
# Every version the archive lists is tried, newest first: a mirror may lack
# some of the files of one of them.
fetched=0
for version in $(apt-cache showsrc pcre2 2>/dev/null | sed -n 's/^Version: //p' | sort -rVu); do
  rm -rf "$deps/src" && mkdir -p "$deps/src"
  if (cd "$deps/src" && apt-get source -q "pcre2=$version") >>"$log" 2>&1; then
    fetched=1
    break
  fi
done
if [ "$fetched" -eq 0 ]; then
  echo "mingw_pcre2: apt-get source pcre2 failed (is there a deb-src entry?); see $log" >&2
  exit 1
fi
src="$(find "$deps/src" -mindepth 1 -maxdepth 1 -type d -name 'pcre2-*' | head -n 1)"
if ! {
  cmake -S "$src" -B "$deps/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF \
    -DPCRE2_BUILD_PCRE2_32=OFF -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF \
    -DPCRE2_SUPPORT_UNICODE=ON &&
    cmake --build "$deps/build" -j "$(nproc)" &&
    cmake --install "$deps/build"
} >>"$log" 2>&1; then
  echo "mingw_pcre2: building PCRE2 failed; see $log" >&2
  exit 1
fi
rm -rf "$deps/build" "$deps/src"
touch "$prefix/.done"
